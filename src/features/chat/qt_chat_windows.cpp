#include "chat/qt_chat_windows.h"

#include <QScreen>
#include <algorithm>

#include "zarvik/features/window_contracts.h"
#include "zarvik/ui/qt_feature_shell.h"

namespace zarvik::ui {

QtChatWindows::~QtChatWindows() {
  if (chat_) delete chat_.data();
}

void QtChatWindows::OpenChat(features::ChatDialogEvents& events, const std::string& remoteName,
                             bool activate) {
  // The chat stays beside the session: no owner, so it is never hidden with
  // the frame and can be minimised on its own.
  auto* dialog = new ChatDialog(events, QString::fromStdString(remoteName));
  chat_ = dialog;
  events.ChatOpened(*dialog);
  PlaceBesideTheFrame(*dialog);
  if (!activate) {
    dialog->Attention();
    return;
  }
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

// Beside the frame, on the screen's side with room, not over the picture.
void QtChatWindows::PlaceBesideTheFrame(QWidget& dialog) {
  QWidget* frame = shell_.frame();
  if (!frame || !frame->screen()) return;
  dialog.adjustSize();
  const QRect area = frame->screen()->availableGeometry();
  const QRect f = frame->frameGeometry();
  const QSize size = dialog.frameGeometry().size();
  int x = f.right() + 1;
  if (x + size.width() > area.right() + 1) x = f.left() - size.width();
  if (x < area.left()) x = area.right() + 1 - size.width();  // no room on either side
  const int y =
      std::clamp(f.top(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
  dialog.move(x, y);
}

void AddChatWindows(features::WindowContracts& contracts, QtShell& shell) {
  contracts.Provide<features::ChatWindows>(std::make_shared<QtChatWindows>(shell));
}

}  // namespace zarvik::ui
