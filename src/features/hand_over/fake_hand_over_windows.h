// The hand-over's windows for tests: a picker dialog that remembers what it
// was told.
#pragma once

#include "hand_over/hand_over_windows.h"

namespace zarvik::features {

class FakePickerDialog : public PickerDialog {
 public:
  void SetRows(const std::vector<Technician>& r) override { rows = r; }
  void SetEditText(const std::string& id) override { edit = id; }
  void Raise() override { raised++; }
  void End() override { ended++; }
  std::vector<Technician> rows;
  std::string edit;
  int raised = 0, ended = 0;
};

// Opens its one dialog, as the windows would, and keeps the picker's events
// for the test to act as the technician.
class FakeHandOverWindows : public HandOverWindows {
 public:
  void OpenTechnicianPicker(PickerDialogEvents& events) override {
    opened++;
    picker = &events;
    events.DialogOpened(dialog);
  }
  PickerDialogEvents* picker = nullptr;
  FakePickerDialog dialog;
  int opened = 0;
};

}  // namespace zarvik::features
