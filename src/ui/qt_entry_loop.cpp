#include "zarvik/ui/qt_entry_loop.h"

#include <QApplication>
#include <string_view>

#include "zarvik/common/log.h"
#include "zarvik/session/language.h"
#include "zarvik/ui/gui_thread.h"
#include "zarvik/ui/session_dialogs.h"

namespace zarvik::ui {

void QtEntryLoop::PostQuit(int exitCode) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (quitPosted_) return;
    quitPosted_ = true;
    exitCode_ = exitCode;
  }
  // A notice that tells why a session ended keeps the program until it is
  // closed (or closes itself).
  PostToGui(
      [exitCode] { EndNotice::WhenNoneOpen([exitCode] { QCoreApplication::exit(exitCode); }); });
}

void QtEntryLoop::Post(std::function<void()> task) { PostToGui(std::move(task)); }

int QtEntryLoop::Run() {
  bool already;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    already = quitPosted_;
  }
  if (already) {
    // Qt forgets an exit requested while no loop ran: finish the tasks that
    // were queued and end with the code -- once the notices of why a session
    // ended have been read (or have closed themselves).
    QCoreApplication::processEvents();
    while (EndNotice::Open() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::lock_guard<std::mutex> lock(mutex_);
    return exitCode_;
  }
  int code = QApplication::exec();
  std::lock_guard<std::mutex> lock(mutex_);
  return quitPosted_ ? exitCode_ : code;
}

bool QtEntryLoop::quitPosted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return quitPosted_;
}

}  // namespace zarvik::ui
