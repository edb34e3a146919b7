#include "chat/qt_chat_windows.h"

#include "zarvik/features/window_contracts.h"

namespace zarvik::ui {

QtChatWindows::~QtChatWindows() {
  if (chat_) delete chat_.data();
}

void QtChatWindows::OpenChat(features::ChatDialogEvents& events, const std::string& remoteName) {
  // The chat stays beside the session: no owner, so it is never hidden with
  // the frame and can be minimised on its own.
  auto* dialog = new ChatDialog(events, QString::fromStdString(remoteName));
  chat_ = dialog;
  events.ChatOpened(*dialog);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

void AddChatWindows(features::WindowContracts& contracts, QtShell&) {
  contracts.Provide<features::ChatWindows>(std::make_shared<QtChatWindows>());
}

}  // namespace zarvik::ui
