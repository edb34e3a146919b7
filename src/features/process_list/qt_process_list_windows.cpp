#include "process_list/qt_process_list_windows.h"

#include "zarvik/features/window_contracts.h"
#include "zarvik/ui/qt_feature_shell.h"

namespace zarvik::ui {

QtProcessListWindows::~QtProcessListWindows() {
  if (dialog_) delete dialog_.data();
}

void QtProcessListWindows::OpenProcessList(features::ProcessListEvents& events) {
  dialog_ = new ProcessListDialog(events, shell_.frame());
  dialog_->show();
}

void QtProcessListWindows::RaiseProcessList() {
  if (dialog_) dialog_->Raise();
}

void QtProcessListWindows::ShowProcesses(std::vector<features::ProcessRow> rows) {
  shell_.PostGui([this, rows = std::move(rows)] {
    if (dialog_) dialog_->SetRows(rows);
  });
}

void QtProcessListWindows::ForgetProcessList() {
  if (dialog_) dialog_->Forget();
}

void AddProcessListWindows(features::WindowContracts& contracts, QtShell& shell) {
  contracts.Provide<features::ProcessListWindows>(std::make_shared<QtProcessListWindows>(shell));
}

}  // namespace zarvik::ui
