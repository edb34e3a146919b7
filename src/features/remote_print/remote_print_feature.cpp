// Remote print on the session: the host's print jobs (message 33), the local
// jobs zrpproc announces (frame message 1037), and the printer check (1692).
#include "remote_print/remote_print.h"
#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/features/feature_seam.h"
#include "zarvik/features/frame_target.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {
namespace {

class RemotePrintFeature : public SessionFeature {
 public:
  explicit RemotePrintFeature(FeatureContext& context)
      : ports_(context.ports),
        port_(context.settings.printPort ? context.settings.printPort : kPrintNotifyPort),
        frame_(ports_.ui),
        print_(&frame_, TraceLog::Process()) {
    FeatureSeam& seam = context.seam;
    seam.ReadServerMessage(qfpRemotePrint, [this](protocol::ControlChannel& in, uint8_t) {
      TraceLog::Process().Print(0, "Recv qfpRemotePrint \r\n");
      // The loop only peeked at the type byte: the job starts with the type
      // and the pad byte.
      uint8_t typeAndPad[2];
      in.ReadControlExact(typeAndPad, 2);
      print_.ProcessRemotePrint(
          [&in](void* buffer, size_t length) { in.ReadControlExact(buffer, length); });
    });
    seam.OnWindowMessage(WM_REMOTE_PRINT_READY, [this](uintptr_t, intptr_t) -> intptr_t {
      TraceLog::Process().Print(0, "Recieve WM_REMOTE_PRINT Message From zrpproc\r\n");
      // The whole job goes out as one sequence of frames, nothing else on the
      // control stream in between, streamed from its file by the stream's
      // writer: the window thread never waits for it.
      ports_.control.PostFrames(
          [this](protocol::FrameOut& out) {
            bool ok = true;
            print_.RequestRemotePrint([&out, &ok](const void* buffer, size_t length) {
              return ok = ok && out.Send(buffer, length);
            });
            return ok;
          },
          nullptr);
      return 0;
    });
    Command check;
    check.id = cmd::kRemotePrinter;
    check.popup = MenuPopup::kTools;
    check.menuOrder = 120;
    check.text = "Remote &printer...";
    check.run = [this](intptr_t) {
      print_.CheckRemotePrinter(
          [this](const std::string& name) { return ports_.ui.PrinterInstalled(name); });
    };
    seam.AddCommand(std::move(check));
  }

  void Start() override {
    // Only the first viewer on the machine hears local print jobs; the others
    // simply go without.
    if (!print_.StartPrintListener(port_))
      Log::Get().Print(2, "Print notifications go to another viewer (port %d taken)\n", port_);
  }
  void Close() override { print_.StopPrintListener(); }

 private:
  SessionPorts& ports_;
  int port_;
  CurrentFrame frame_;
  RemotePrint print_;
};

}  // namespace

std::unique_ptr<SessionFeature> MakeRemotePrint(FeatureContext& context) {
  return std::make_unique<RemotePrintFeature>(context);
}

}  // namespace zarvik::features
