// The chat's windows on Qt.
#pragma once

#include <QPointer>

#include "chat/chat_dialog.h"
#include "chat/chat_windows.h"

namespace zarvik::ui {

class QtShell;

class QtChatWindows : public features::ChatWindows {
 public:
  explicit QtChatWindows(QtShell& shell) : shell_(shell) {}
  ~QtChatWindows() override;
  void OpenChat(features::ChatDialogEvents& events, const std::string& remoteName,
                bool activate) override;
  // The open chat dialog; null when none is open.
  ChatDialog* chat() const { return chat_; }

 private:
  void PlaceBesideTheFrame(QWidget& dialog);
  QtShell& shell_;
  QPointer<ChatDialog> chat_;
};

}  // namespace zarvik::ui
