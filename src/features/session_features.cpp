#include "zarvik/features/session_features.h"

#include "zarvik/session/exceptions.h"
#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"

namespace zarvik::features {
namespace {

// Forwards to the session's frame window of the moment; drops messages while
// there is none.
class CurrentFrame : public platform::MessageTarget {
 public:
  explicit CurrentFrame(protocol::ClientConnection& conn) : conn_(conn) {}
  bool Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    auto* frame = conn_.ui().FrameWindow();
    return frame && frame->Post(message, wParam, lParam);
  }
  intptr_t Send(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    auto* frame = conn_.ui().FrameWindow();
    return frame ? frame->Send(message, wParam, lParam) : 0;
  }
  bool SetTimer(uintptr_t id, unsigned ms) override {
    auto* frame = conn_.ui().FrameWindow();
    return frame && frame->SetTimer(id, ms);
  }
  bool KillTimer(uintptr_t id) override {
    auto* frame = conn_.ui().FrameWindow();
    return frame && frame->KillTimer(id);
  }

 private:
  protocol::ClientConnection& conn_;
};

}  // namespace

SessionFeatures::SessionFeatures(protocol::ClientConnection& conn, int printPort)
    : conn_(conn),
      frame_(std::make_unique<CurrentFrame>(conn)),
      print_(std::make_unique<RemotePrint>(frame_.get(), TraceLog::Process())) {
  conn_.hooks().featureReads = [this](uint8_t type) { ReadFeatureMessage(type); };
  // Only the first viewer on the machine hears local print jobs; the others
  // simply go without.
  if (!print_->StartPrintListener(printPort))
    Log::Get().Print(2, "Print notifications go to another viewer (port %d taken)\n", printPort);
}

SessionFeatures::~SessionFeatures() {
  print_->StopPrintListener();
  conn_.hooks().featureReads = nullptr;
}

void SessionFeatures::ReadFeatureMessage(uint8_t type) {
  if (type == qfpRemotePrint) {
    // The loop only peeked at the type byte: the message starts here with
    // the type and the pad byte.
    uint8_t typeAndPad[2];
    conn_.ReadControlExact(typeAndPad, 2);
    print_->ProcessRemotePrint(
        [this](void* buffer, size_t length) { conn_.ReadControlExact(buffer, length); });
    return;
  }
  // File transfer and the other module messages have no reader yet; their
  // length is not known, so the stream cannot be kept in step.
  Log::Get().Print(0, "No handler for message type %d\n", type);
  throw WarningException("Unhandled message type received!\n");
}

bool SessionFeatures::HandleFrameMessage(uint32_t message, uintptr_t, intptr_t) {
  if (message != WM_REMOTE_PRINT_READY) return false;
  TraceLog::Process().Print(0, "Recieve WM_REMOTE_PRINT Message From zrpproc\r\n");
  // The whole job goes out as one message; nothing else may be written on
  // the control stream in between.
  auto lock = conn_.LockControlWrites();
  print_->RequestRemotePrint(
      [this](const void* buffer, size_t length) { return conn_.WriteExact(buffer, length); });
  return true;
}

void SessionFeatures::CheckRemotePrinter(
    const std::function<bool(const std::string&)>& printerExists) {
  print_->CheckRemotePrinter(printerExists);
}

}  // namespace zarvik::features
