// The text dialog on Qt.
#pragma once

#include "send_text/send_text_windows.h"

namespace zarvik::ui {

class QtShell;

class QtSendTextWindows : public features::SendTextWindows {
 public:
  explicit QtSendTextWindows(QtShell& shell) : shell_(shell) {}
  std::optional<std::string> AskLaunchText() override;

 private:
  QtShell& shell_;
};

}  // namespace zarvik::ui
