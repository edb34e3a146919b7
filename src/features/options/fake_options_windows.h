// The options' windows for tests: remembers what it was asked; the dialog
// stays open until the test closes it.
#pragma once

#include "options/options_windows.h"

namespace zarvik::features {

class FakeOptionsWindows : public OptionsWindows {
 public:
  void OpenOptions(OptionsEvents& e) override {
    opened++;
    events = &e;
  }
  void RaiseOptions() override { raised++; }
  void ForgetOptions() override { forgotten++; }

  OptionsEvents* events = nullptr;
  int opened = 0, raised = 0, forgotten = 0;
};

}  // namespace zarvik::features
