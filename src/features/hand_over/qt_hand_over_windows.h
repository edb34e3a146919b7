// The hand-over's windows on Qt.
#pragma once

#include <QPointer>

#include "hand_over/hand_over_windows.h"
#include "hand_over/technician_picker_dialog.h"

namespace zarvik::ui {

class QtShell;

class QtHandOverWindows : public features::HandOverWindows {
 public:
  explicit QtHandOverWindows(QtShell& shell) : shell_(shell) {}
  ~QtHandOverWindows() override;
  void OpenTechnicianPicker(features::PickerDialogEvents& events) override;
  // The open picker; null when none is open.
  TechnicianPickerDialog* picker() const { return picker_; }

 private:
  QtShell& shell_;
  QPointer<TechnicianPickerDialog> picker_;
};

}  // namespace zarvik::ui
