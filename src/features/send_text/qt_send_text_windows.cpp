#include "send_text/qt_send_text_windows.h"

#include "send_text/send_text_dialog.h"
#include "zarvik/features/window_contracts.h"
#include "zarvik/ui/nested_loop.h"
#include "zarvik/ui/qt_feature_shell.h"

namespace zarvik::ui {

std::optional<std::string> QtSendTextWindows::AskLaunchText() {
  QWidget* frame = shell_.frame();
  SendTextDialog dialog(frame);
  int answer;
  {
    NestedLoop nested(frame, &dialog);
    answer = dialog.exec();
  }
  if (answer != QDialog::Accepted) return std::nullopt;
  return dialog.text();
}

void AddSendTextWindows(features::WindowContracts& contracts, QtShell& shell) {
  contracts.Provide<features::SendTextWindows>(std::make_shared<QtSendTextWindows>(shell));
}

}  // namespace zarvik::ui
