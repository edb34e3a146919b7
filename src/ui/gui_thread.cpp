#include "zarvik/ui/gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace zarvik::ui {

struct GuiGate::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
};

GuiGate::GuiGate() : state_(std::make_shared<State>()) {}
GuiGate::~GuiGate() { Close(); }

void GuiGate::Close() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->closed = true;
  state_->changed.notify_all();
}

bool GuiGate::closed() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->closed;
}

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

bool CallOnGui(const GuiGate& gate, const std::function<void()>& fn) {
  auto state = gate.state();
  if (OnGuiThread()) {
    fn();
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->closed) return false;
  }
  // The call's own completion flag outlives this frame: the queued task may
  // still run after a closed gate let the caller go.
  struct Call {
    std::function<void()> fn;
    bool started = false;
    bool done = false;
  };
  auto call = std::make_shared<Call>();
  call->fn = fn;
  PostToGui([call, state] {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->closed) return;
      call->started = true;
    }
    call->fn();
    std::lock_guard<std::mutex> lock(state->mutex);
    call->done = true;
    state->changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(state->mutex);
  // Once started, fn runs to its end on the GUI thread (which is also the only
  // thread that closes gates), so its references stay valid until then.
  state->changed.wait(lock, [&] { return call->done || (state->closed && !call->started); });
  return call->done;
}

}  // namespace zarvik::ui
