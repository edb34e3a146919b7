// Clipboard exchange: text copied on this desktop goes to the host as
// ClientCutText, the host's clipboard text (message 3) lands on the local
// clipboard, and copied files are offered to the host (message 35) for the
// file transfer to send when it accepts.
//
// Line ends: the host's text carries LF only, which is also this desktop's
// convention, so it is placed as it came; local text loses every CR on the
// way out.  The host's text is in its ANSI code page, the clipboard's UTF-8.
#include <algorithm>
#include <atomic>
#include <memory>

#include "transfer/file_transfer.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/common/code_page.h"
#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/features/feature_seam.h"
#include "zarvik/protocol/limits.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {
namespace {

class ClipboardFeature : public SessionFeature {
 public:
  ClipboardFeature(FeatureContext& context)
      : ports_(context.ports),
        clipboard_(context.shell().Clipboard()),
        files_(context.shared.Get<ClipboardFileList>()) {
    context.seam.ReadServerMessage(
        wire::server::kServerCutText,
        [this](protocol::ControlChannel& in, uint8_t) { ReadServerCutText(in); });
    context.seam.OnFrameDestroyed([this] { Leave(); });
  }

  void BeforeReaders() override {
    disabled_ = ports_.options.Current().disableClipboard;
    if (!clipboard_ || disabled_) return;
    initialSeen_ = false;
    // Joining tells the watcher once at once, like every later change.
    clipboard_->Watch([this] { OnLocalClipboardChanged(); });
  }
  void Close() override { Leave(); }

 private:
  void Leave() {
    if (clipboard_) clipboard_->Watch(nullptr);
  }

  // Window thread.
  void OnLocalClipboardChanged() {
    Log::Get().Print(2, "Clipboard changed\n");
    // Only this session's own write of its host's text is not echoed back;
    // a copy in any other window, this viewer's included, goes to the host.
    if (clipboard_->HoldsOwnWrite()) {
      Log::Get().Print(2, "We changed it - ignore!\n");
      return;
    }
    if (!initialSeen_) {
      Log::Get().Print(2, "Don't send initial clipboard!\n");
      initialSeen_ = true;
      return;
    }
    auto lock = files_.Lock();
    ClipboardContent content = clipboard_->Read();
    if (content.hasFiles) {
      files_.Replace(std::move(content.files));
      ports_.control.Post(protocol::BuildSevenZeros(protocol::kClipboardFiles),
                          protocol::OutKind::kFileList);
      return;
    }
    if (!content.hasText) return;
    std::string text = ToCodePage(content.text, ports_.state.hostCodePage());
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    const size_t size = text.size();
    // Queued for the control stream's writer: however large the text and
    // however slow the host, the window thread does not wait for it.
    if (ports_.control.SendClipboardText(std::move(text))) {
      Log::Get().Print(6, "Sent %d bytes of clipboard\n", int(size));
    } else {
      // The failed stream has already ended the session.
      Log::Get().Print(0, "Exception while sending clipboard text : %s\n",
                       "the control stream failed");
    }
  }

  // Control thread.
  void ReadServerCutText(protocol::ControlChannel& in) {
    TraceLog::Process().Print(0, "Read Remote Clipboard Text\r\n");
    uint8_t header[8];
    in.ReadControlExact(header, sizeof header);
    const uint32_t length = LoadBE32(header + 4);
    if (length > protocol::kMaxMessageLength || disabled_ || !clipboard_) {
      if (length > protocol::kMaxMessageLength)
        Log::Get().Print(1, "Clipboard text of %u bytes dropped: longer than a message may be\n",
                         length);
      in.Drop(length);
      return;
    }
    std::string text(length, '\0');
    if (length) in.ReadControlExact(text.data(), length);
    const std::string local = FromCodePage(text, ports_.state.hostCodePage());
    auto lock = files_.Lock();
    clipboard_->SetHostText(local);
  }

  SessionPorts& ports_;
  LocalClipboard* clipboard_;
  // Shared with the other side of the clipboard (the clipboard or the transfer).
  ClipboardFileList& files_;
  // Set before the readers start.
  std::atomic<bool> disabled_{false};
  // Cleared on joining, then the window thread's.
  std::atomic<bool> initialSeen_{false};
};

}  // namespace

std::unique_ptr<SessionFeature> MakeClipboard(FeatureContext& context) {
  return std::make_unique<ClipboardFeature>(context);
}

}  // namespace zarvik::features
