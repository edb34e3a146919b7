// Sending a text for the remote computer to open (it opens it as a web
// address): the technician types it in a small dialog.
#include "send_text/send_text_windows.h"
#include "zarvik/common/code_page.h"
#include "zarvik/features/feature_seam.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {
namespace {

class SendText : public SessionFeature {
 public:
  explicit SendText(FeatureContext& context)
      : ports_(context.ports), windows_(context.windows.Get<SendTextWindows>()) {
    Command send;
    send.id = cmd::kSendText;
    send.popup = MenuPopup::kTools;
    send.menuOrder = 230;
    send.text = "Send a &text...";
    send.permissionBit = perm::kSendText;
    ToolbarButton button;
    button.image = glyph::kSendText;
    button.tooltip = res::IDS_TIP_SEND_TEXT;
    button.permissionBit = perm::kSendText;
    button.order = 305;
    send.button = button;
    send.run = [this](intptr_t) { Run(); };
    context.seam.AddCommand(std::move(send));
  }

 private:
  void Run() {
    // One dialog at a time: the dialog is modal, so a second run can only
    // come from a message posted while it is open.
    if (open_) return;
    open_ = true;
    std::optional<std::string> text = windows_.AskLaunchText();
    open_ = false;
    // In the host's code page, cut to whole characters within the 256-byte
    // field.
    if (text)
      ports_.control.Send(
          protocol::BuildLaunchText(ToCodePage(*text, ports_.state.hostCodePage(), 255)));
  }

  SessionPorts& ports_;
  SendTextWindows& windows_;
  bool open_ = false;  // window thread
};

}  // namespace

std::unique_ptr<SessionFeature> MakeSendText(FeatureContext& context) {
  return std::make_unique<SendText>(context);
}

}  // namespace zarvik::features
