#include "zarvik/ui/gui_queue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <deque>
#include <mutex>

namespace zarvik::ui {

bool OnGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

namespace {

// Work for the GUI thread travels in a queue of our own, under a std::mutex;
// Qt's event queue only carries the wake-up.  The mutex orders everything a
// task captured before it runs, for the program and for ThreadSanitizer
// alike (Qt's own locks are invisible to it).  One wake-up is outstanding at
// a time, posted while the mutex is held, so it is also ordered before the
// task run that frees it.
struct GuiQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  QCoreApplication* app = nullptr;  // the application the wake-up went to
  bool wakePending = false;
};

GuiQueue& Queue() {
  static GuiQueue queue;
  return queue;
}

void RunQueued() {
  GuiQueue& q = Queue();
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    tasks.swap(q.tasks);
    q.wakePending = false;
  }
  for (auto& task : tasks) task();
}

}  // namespace

void PostToGui(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  GuiQueue& q = Queue();
  std::lock_guard<std::mutex> lock(q.mutex);
  if (q.app != app) {
    // Work queued for an application that has gone went with it.
    q.tasks.clear();
    q.app = app;
    q.wakePending = false;
  }
  q.tasks.push_back(std::move(fn));
  if (!q.wakePending) {
    q.wakePending = true;
    // A lambda without captures: Qt's call of it reads nothing written here.
    QMetaObject::invokeMethod(
        app, [] { RunQueued(); }, Qt::QueuedConnection);
  }
}

}  // namespace zarvik::ui
