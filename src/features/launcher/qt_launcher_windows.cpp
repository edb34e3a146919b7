#include "launcher/qt_launcher_windows.h"

#include "zarvik/features/window_contracts.h"
#include "zarvik/ui/qt_feature_shell.h"

namespace zarvik::ui {

QtLauncherWindows::~QtLauncherWindows() {
  if (dialog_) delete dialog_.data();
}

void QtLauncherWindows::OpenLauncher(features::LauncherEvents& events) {
  dialog_ = new LauncherDialog(events, shell_.frame());
  dialog_->show();
}

void QtLauncherWindows::RaiseLauncher() {
  if (dialog_) dialog_->Raise();
}

void QtLauncherWindows::ForgetLauncher() {
  if (dialog_) dialog_->Forget();
}

void AddLauncherWindows(features::WindowContracts& contracts, QtShell& shell) {
  contracts.Provide<features::LauncherWindows>(std::make_shared<QtLauncherWindows>(shell));
}

}  // namespace zarvik::ui
