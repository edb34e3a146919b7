// The connection information dialog: how the session is connected, the
// desktop, the facts the host reports about its computer (message 16) and
// the traffic so far, refreshed every second.
#include <mutex>
#include <string>
#include <vector>

#include "connection_info/info_windows.h"
#include "zarvik/common/byte_count.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/common/code_page.h"
#include "zarvik/common/format.h"
#include "zarvik/common/log.h"
#include "zarvik/features/feature_seam.h"
#include "zarvik/features/frame_target.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {
namespace {

constexpr size_t kHostFacts = 7;
// More than the host's facts ever take; the rest of a longer reply is read
// and left out.
constexpr size_t kMaxReplyKept = 64 * 1024;

// The pieces between "^" separators; runs of separators and separators at
// either end give no empty pieces.
std::vector<std::string> SplitFacts(const std::string& text) {
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of('^', at);
    if (start == std::string::npos) break;
    size_t end = text.find('^', start);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    at = end;
  }
  pieces.resize(kHostFacts);  // beyond the seventh dropped, missing ones empty
  return pieces;
}

class ConnectionInfo : public SessionFeature, public InfoDialogEvents {
 public:
  explicit ConnectionInfo(FeatureContext& context)
      : ports_(context.ports), windows_(context.windows.Get<InfoWindows>()), frame_(ports_.ui) {
    FeatureSeam& seam = context.seam;
    seam.ReadServerMessage(wire::server::kInfoReply,
                           [this](protocol::ControlChannel& in, uint8_t) { OnInfoReply(in); });
    seam.OnWindowMessage(msg::kInfoReply, [this](uintptr_t, intptr_t) -> intptr_t {
      ShowReply();
      return 0;
    });
    seam.OnFrameDestroyed([this] {
      if (dialog_) dialog_->End();
      dialog_ = nullptr;
    });
    Command info;
    info.id = cmd::kConnectionInfo;
    info.popup = MenuPopup::kTools;
    info.menuOrder = 220;
    info.text = "Connection &information...";
    info.permissionBit = perm::kConnectionInfo;
    ToolbarButton button;
    button.image = glyph::kInfo;
    button.tooltip = res::IDS_TIP_CONNECTION_INFO;
    button.permissionBit = perm::kConnectionInfo;
    button.order = 307;
    info.button = button;
    info.run = [this](intptr_t) { ShowConnectionInfo(); };
    seam.AddCommand(std::move(info));
  }

  // ---- The dialog (window thread).
  void InfoOpened(InfoDialog& dialog) override {
    dialog_ = &dialog;
    const auto& ctx = ports_.facts.setup();
    ConnectionFacts facts;
    facts.kind = ConnectionKind(ctx.connectionType);
    facts.desktopName = ports_.facts.host().desktopName;
    facts.peerAddress1 = ctx.peerAddress1;
    facts.peerAddress2 = ctx.peerAddress2;
    {
      std::lock_guard<std::mutex> lock(ports_.framebuffer.mutex());
      facts.size = StringPrintf("%d X %d X %d", ports_.framebuffer.width(),
                                ports_.framebuffer.height(), int(ports_.facts.hostFormat().depth));
    }
    dialog.SetFacts(facts);
    ports_.control.Send(protocol::BuildSevenZeros(protocol::kInfoRequest));
    InfoTick();
  }
  void InfoTick() override {
    if (!dialog_) return;
    const uint64_t received = ports_.facts.received();
    const uint64_t sent = ports_.facts.sent();
    dialog_->SetTraffic(FormatByteCount(received), FormatByteCount(sent));
  }
  void InfoClosed() override { dialog_ = nullptr; }

 private:
  void ShowConnectionInfo() {
    if (dialog_) {
      dialog_->Raise();
      return;
    }
    windows_.OpenConnectionInfo(*this);
  }

  // Control thread: the whole reply is read whatever its length, so the
  // stream stays in step.
  void OnInfoReply(protocol::ControlChannel& in) {
    uint8_t header[8];
    in.ReadControlExact(header, sizeof header);
    const uint32_t length = LoadBE32(header + 4);
    std::string text(length < kMaxReplyKept ? length : kMaxReplyKept, '\0');
    in.ReadControlExact(text.data(), text.size());
    char scratch[4096];
    for (uint64_t left = length - text.size(); left > 0;) {
      const size_t n = left < sizeof scratch ? size_t(left) : sizeof scratch;
      in.ReadControlExact(scratch, n);
      left -= n;
    }
    {
      std::lock_guard<std::mutex> lock(replyLock_);
      // Split after the conversion: in a double-byte code page "^" may be
      // the second byte of a character.
      reply_ = SplitFacts(FromCodePage(text, ports_.state.hostCodePage()));
      replyWaiting_ = true;
    }
    frame_.Post(msg::kInfoReply, 0, 0);
  }

  // Window thread: a reply with no dialog to go to is dropped.
  void ShowReply() {
    std::vector<std::string> facts;
    {
      std::lock_guard<std::mutex> lock(replyLock_);
      if (!replyWaiting_) return;
      replyWaiting_ = false;
      facts.swap(reply_);
    }
    if (dialog_) dialog_->SetHostFacts(facts);
  }

  SessionPorts& ports_;
  InfoWindows& windows_;
  CurrentFrame frame_;
  InfoDialog* dialog_ = nullptr;  // window thread
  std::mutex replyLock_;
  std::vector<std::string> reply_;
  bool replyWaiting_ = false;
};

}  // namespace

std::unique_ptr<SessionFeature> MakeConnectionInfo(FeatureContext& context) {
  return std::make_unique<ConnectionInfo>(context);
}

}  // namespace zarvik::features
