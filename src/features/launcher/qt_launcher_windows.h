// The launcher's windows on Qt.
#pragma once

#include <QPointer>

#include "launcher/launcher_dialog.h"
#include "launcher/launcher_windows.h"

namespace zarvik::ui {

class QtShell;

class QtLauncherWindows : public features::LauncherWindows {
 public:
  explicit QtLauncherWindows(QtShell& shell) : shell_(shell) {}
  ~QtLauncherWindows() override;
  void OpenLauncher(features::LauncherEvents& events) override;
  void RaiseLauncher() override;
  void ForgetLauncher() override;
  // The open dialog; null when none is open.
  LauncherDialog* dialog() const { return dialog_; }

 private:
  QtShell& shell_;
  QPointer<LauncherDialog> dialog_;
};

}  // namespace zarvik::ui
