// The process list's windows for tests: remembers what it was asked and the
// rows it was given last (from any thread); the dialog stays open until the
// test closes it.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "process_list/process_list_windows.h"

namespace zarvik::features {

class FakeProcessListWindows : public ProcessListWindows {
 public:
  void OpenProcessList(ProcessListEvents& e) override {
    opened++;
    events = &e;
  }
  void RaiseProcessList() override { raised++; }
  void ShowProcesses(std::vector<ProcessRow> rows) override {
    std::lock_guard<std::mutex> lock(mutex_);
    processes_ = std::move(rows);
    shown_++;
  }
  void ForgetProcessList() override { forgotten++; }

  std::vector<ProcessRow> processes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return processes_;
  }
  // How many lists were shown.
  int shown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }

  ProcessListEvents* events = nullptr;
  int opened = 0, raised = 0, forgotten = 0;

 private:
  mutable std::mutex mutex_;
  std::vector<ProcessRow> processes_;
  int shown_ = 0;
};

}  // namespace zarvik::features
