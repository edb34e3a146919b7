// The entry thread's loop on Qt: the QApplication's event loop.
#pragma once

#include <mutex>

#include "zarvik/platform/messages.h"
#include "zarvik/ui/qt_translations.h"

namespace zarvik::ui {

class QtEntryLoop : public platform::EntryLoop {
 public:
  // Queued behind every task posted before it, as WM_QUIT is taken only once
  // the queue is empty.  The first quit's code wins.
  void PostQuit(int exitCode) override;
  void Post(std::function<void()> task) override;
  // Runs the QApplication until the quit; returns its code.
  int Run();
  bool quitPosted() const;

 private:
  mutable std::mutex mutex_;
  bool quitPosted_ = false;
  int exitCode_ = 0;
};

}  // namespace zarvik::ui
