// The hand-over dialog (1890): the console's technicians in two columns, an
// ID box of at most 12 characters, refresh, confirm and cancel.  It tells
// the picker what the technician does and shows what the picker says.
#pragma once

#include <QDialog>

#include "hand_over/hand_over_windows.h"

class QLineEdit;
class QTableWidget;

namespace zarvik::ui {

class TechnicianPickerDialog : public QDialog, public features::PickerDialog {
  Q_OBJECT
 public:
  TechnicianPickerDialog(features::PickerDialogEvents& events, QWidget* parent);
  ~TechnicianPickerDialog() override;

  void SetRows(const std::vector<Technician>& rows) override;
  void SetEditText(const std::string& id) override;
  void Raise() override;
  void End() override;

  QTableWidget* list() const { return list_; }
  QLineEdit* edit() const { return edit_; }

 private:
  features::PickerDialogEvents* events_;
  QTableWidget* list_ = nullptr;
  QLineEdit* edit_ = nullptr;
  bool ended_ = false;
};

}  // namespace zarvik::ui
