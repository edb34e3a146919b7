// What the hand-over shows: the technician picker's dialog, and what the
// dialog tells the picker.  Its notices go through the shell.
#pragma once

#include <string>
#include <vector>

#include "zarvik/session/technician_blocks.h"

namespace zarvik::features {

// The technician picker's dialog, as the picker sees it (window thread).
class PickerDialog {
 public:
  virtual ~PickerDialog() = default;
  virtual void SetRows(const std::vector<Technician>& rows) = 0;
  virtual void SetEditText(const std::string& id) = 0;
  virtual void Raise() = 0;
  // Ends the dialog (the picker confirmed).
  virtual void End() = 0;
};

// What the dialog tells the picker (window thread).
class PickerDialogEvents {
 public:
  virtual ~PickerDialogEvents() = default;
  virtual void DialogOpened(PickerDialog& dialog) = 0;
  virtual void RefreshRequested() = 0;
  virtual void RowSelected(const std::string& id) = 0;
  // A double click on a row, or the confirm button with the edit box's text.
  virtual void RowActivated(const std::string& id) = 0;
  virtual void ConfirmRequested(const std::string& editText) = 0;
  virtual void DialogClosed() = 0;
};

class HandOverWindows {
 public:
  virtual ~HandOverWindows() = default;
  // Opens the technician picker's dialog; window thread.  The dialog reports
  // to `events` until DialogClosed.  Without windows nothing opens.
  virtual void OpenTechnicianPicker(PickerDialogEvents& events) { (void)events; }
};

}  // namespace zarvik::features
