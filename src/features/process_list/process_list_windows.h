// What the process list shows: its dialog (1870), and what the dialog tells it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarvik::features {

struct ProcessRow {
  std::string name;  // the file name after the path's last backslash
  std::string path;
  uint32_t id = 0;
};

// What the process list's dialog (1870) tells its feature (window thread).
class ProcessListEvents {
 public:
  virtual ~ProcessListEvents() = default;
  virtual void RefreshRequested() = 0;
  // The end button: the selected row's id, nothing without a selection.
  virtual void KillRequested(std::optional<uint32_t> id) = 0;
  virtual void ProcessListClosed() = 0;
};

// Open, Raise and Forget run on the window thread.  Without windows the
// dialog closes as it opens.
class ProcessListWindows {
 public:
  virtual ~ProcessListWindows() = default;
  // Opens the dialog; it reports to `events` until ProcessListClosed.
  virtual void OpenProcessList(ProcessListEvents& events) { events.ProcessListClosed(); }
  virtual void RaiseProcessList() {}
  // The host's processes for an open list; any thread.
  virtual void ShowProcesses(std::vector<ProcessRow> rows) { (void)rows; }
  // The process list is going: its dialog closes without telling it.
  virtual void ForgetProcessList() {}
};

}  // namespace zarvik::features
