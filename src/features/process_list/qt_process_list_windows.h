// The process list's windows on Qt.
#pragma once

#include <QPointer>

#include "process_list/process_list_dialog.h"
#include "process_list/process_list_windows.h"

namespace zarvik::ui {

class QtShell;

class QtProcessListWindows : public features::ProcessListWindows {
 public:
  explicit QtProcessListWindows(QtShell& shell) : shell_(shell) {}
  ~QtProcessListWindows() override;
  void OpenProcessList(features::ProcessListEvents& events) override;
  void RaiseProcessList() override;
  void ShowProcesses(std::vector<features::ProcessRow> rows) override;
  void ForgetProcessList() override;
  // The open dialog; null when none is open (GUI thread).
  ProcessListDialog* dialog() const { return dialog_; }

 private:
  QtShell& shell_;
  QPointer<ProcessListDialog> dialog_;  // GUI thread
};

}  // namespace zarvik::ui
