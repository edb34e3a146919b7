// The chat's windows on Qt.
#pragma once

#include <QPointer>

#include "chat/chat_dialog.h"
#include "chat/chat_windows.h"

namespace zarvik::ui {

class QtShell;

class QtChatWindows : public features::ChatWindows {
 public:
  ~QtChatWindows() override;
  void OpenChat(features::ChatDialogEvents& events, const std::string& remoteName) override;
  // The open chat dialog; null when none is open.
  ChatDialog* chat() const { return chat_; }

 private:
  QPointer<ChatDialog> chat_;
};

}  // namespace zarvik::ui
