#include "hand_over/qt_hand_over_windows.h"

#include "zarvik/features/window_contracts.h"
#include "zarvik/ui/qt_feature_shell.h"

namespace zarvik::ui {

QtHandOverWindows::~QtHandOverWindows() {
  if (picker_) delete picker_.data();
}

void QtHandOverWindows::OpenTechnicianPicker(features::PickerDialogEvents& events) {
  // The picker raises a dialog that is already open itself.
  picker_ = new TechnicianPickerDialog(events, shell_.frame());
  picker_->show();
  events.DialogOpened(*picker_);
}

void AddHandOverWindows(features::WindowContracts& contracts, QtShell& shell) {
  contracts.Provide<features::HandOverWindows>(std::make_shared<QtHandOverWindows>(shell));
}

}  // namespace zarvik::ui
