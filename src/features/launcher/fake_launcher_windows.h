// The launcher's windows for tests: remembers what it was asked; the dialog
// stays open until the test closes it.
#pragma once

#include "launcher/launcher_windows.h"

namespace zarvik::features {

class FakeLauncherWindows : public LauncherWindows {
 public:
  void OpenLauncher(LauncherEvents& e) override {
    opened++;
    events = &e;
  }
  void RaiseLauncher() override { raised++; }
  void ForgetLauncher() override { forgotten++; }

  LauncherEvents* events = nullptr;
  int opened = 0, raised = 0, forgotten = 0;
};

}  // namespace zarvik::features
