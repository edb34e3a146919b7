#include "options/qt_options_windows.h"

#include "zarvik/features/window_contracts.h"
#include "zarvik/ui/qt_feature_shell.h"

namespace zarvik::ui {

QtOptionsWindows::~QtOptionsWindows() {
  if (dialog_) delete dialog_.data();
}

void QtOptionsWindows::OpenOptions(features::OptionsEvents& events) {
  dialog_ = new OptionsDialog(events, shell_.frame());
  dialog_->show();
}

void QtOptionsWindows::RaiseOptions() {
  if (dialog_) dialog_->Raise();
}

void QtOptionsWindows::ForgetOptions() {
  if (dialog_) dialog_->Forget();
}

void AddOptionsWindows(features::WindowContracts& contracts, QtShell& shell) {
  contracts.Provide<features::OptionsWindows>(std::make_shared<QtOptionsWindows>(shell));
}

}  // namespace zarvik::ui
