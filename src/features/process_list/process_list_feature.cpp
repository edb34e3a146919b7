// The remote computer's processes: the host sends its list when asked, and
// the technician can end one of them.
#include <algorithm>
#include <string>

#include "process_list/process_list_windows.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/common/code_page.h"
#include "zarvik/common/log.h"
#include "zarvik/features/feature_seam.h"
#include "zarvik/features/frame_target.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/session/exceptions.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {
namespace {

// The longest path a host sends (MAX_PATH less its terminator).
constexpr uint32_t kMaxPath = 259;
// More rows than any computer runs processes.
constexpr size_t kMaxRows = 65536;

// The first column: the file name after the path's last backslash.
std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class ProcessList : public SessionFeature, public ProcessListEvents {
 public:
  explicit ProcessList(FeatureContext& context)
      : ports_(context.ports),
        windows_(context.windows.Get<ProcessListWindows>()),
        frame_(ports_.ui) {
    context.seam.ReadServerMessage(wire::server::kProcessList,
                                   [this](protocol::ControlChannel& in, uint8_t) { Read(in); });
    Command open;
    open.id = cmd::kProcesses;
    open.popup = MenuPopup::kTools;
    open.menuOrder = 220;
    open.text = "&Processes...";
    open.permissionBit = perm::kProcesses;
    ToolbarButton button;
    button.image = glyph::kProcessList;
    button.tooltip = res::IDS_TIP_PROCESSES;
    button.permissionBit = perm::kProcesses;
    button.order = 308;
    open.button = button;
    open.run = [this](intptr_t) { Open(); };
    context.seam.AddCommand(std::move(open));
  }
  ~ProcessList() override {
    if (open_) windows_.ForgetProcessList();
  }

  // ---- The dialog (window thread).
  void RefreshRequested() override { Ask(); }
  void KillRequested(std::optional<uint32_t> id) override {
    if (!id) {
      platform::MessageBoxService().Show(&frame_, res::LoadString(res::IDS_PROCESS_NONE_SELECTED),
                                         res::LoadString(res::IDS_CAPTION), platform::MB_OK);
      return;
    }
    ports_.control.Send(protocol::BuildProcessKill(*id));
    // The host may answer the first request before the process has gone.
    Ask();
    Ask();
  }
  void ProcessListClosed() override { open_ = false; }

 private:
  void Open() {
    if (open_) {
      windows_.RaiseProcessList();
      return;
    }
    open_ = true;
    windows_.OpenProcessList(*this);
    Ask();
  }
  void Ask() { ports_.control.Send(protocol::BuildSevenZeros(protocol::kProcessListRequest)); }

  // Control thread: the header, then entries up to a zero length.
  void Read(protocol::ControlChannel& in) {
    uint8_t head[8];  // the loop only peeked at the type byte
    in.ReadControlExact(head, sizeof head);
    std::vector<ProcessRow> rows;
    const int codePage = ports_.state.hostCodePage();
    for (;;) {
      uint8_t len[4];
      in.ReadControlExact(len, sizeof len);
      const uint32_t n = LoadBE32(len);
      if (n == 0) break;
      // A path longer than a process path can be is kept to that length and
      // the rest read past: the list stays readable and in step.
      const uint32_t kept = std::min(n, kMaxPath);
      std::string path(kept, '\0');
      in.ReadControlExact(path.data(), kept);
      if (n > kept) {
        Log::Get().Print(1, "Process list entry of %u bytes cut to %u\n", n, kept);
        in.Drop(n - kept);
      }
      if (auto zero = path.find('\0'); zero != std::string::npos) path.resize(zero);
      // Converted before the name is cut from it: in CP932 a backslash byte
      // may be the second byte of a character.
      path = FromCodePage(path, codePage);
      uint8_t id[4];
      in.ReadControlExact(id, sizeof id);
      // However many entries a host announces, the list shown stays bounded.
      if (rows.size() < kMaxRows) rows.push_back({FileNameOf(path), path, LoadBE32(id)});
    }
    windows_.ShowProcesses(std::move(rows));
  }

  SessionPorts& ports_;
  ProcessListWindows& windows_;
  CurrentFrame frame_;
  bool open_ = false;  // window thread
};

}  // namespace

std::unique_ptr<SessionFeature> MakeProcessList(FeatureContext& context) {
  return std::make_unique<ProcessList>(context);
}

}  // namespace zarvik::features
