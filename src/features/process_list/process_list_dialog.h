// The remote computer's processes (dialog 1870): name and path of each, a
// refresh button and one that ends the selected process.
#pragma once

#include <QDialog>

#include "process_list/process_list_windows.h"

class QTableWidget;

namespace zarvik::ui {

class ProcessListDialog : public QDialog {
  Q_OBJECT
 public:
  ProcessListDialog(features::ProcessListEvents& events, QWidget* parent);
  ~ProcessListDialog() override;
  void SetRows(const std::vector<features::ProcessRow>& rows);
  void Forget();
  void Raise();
  QTableWidget* list() const { return list_; }

 private:
  features::ProcessListEvents* events_;
  QTableWidget* list_ = nullptr;
};

}  // namespace zarvik::ui
