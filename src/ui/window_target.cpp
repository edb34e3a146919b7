/*
 * Lets code on any thread send window-style messages and timers to a handler that runs on the GUI
 * thread. Post queues a message, while Send waits for the handler's result. Both go through a
 * shared Core, which queued calls keep alive after the WindowTarget itself is gone. The attached
 * flag is guarded by the mutex; the window, handler and timers belong to the GUI thread, so Attach
 * and Detach have to run there.
 */
#include "zarvik/ui/window_target.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <map>
#include <mutex>

namespace zarvik::ui {

struct WindowTarget::Core {
  mutable std::mutex mutex;
  bool attached = false;
  // GUI thread only.
  QPointer<QWidget> window;
  Handler handler;
  std::map<uintptr_t, QPointer<QTimer>> timers;

  bool isAttached() const {
    std::lock_guard<std::mutex> lock(mutex);
    return attached;
  }
  intptr_t Deliver(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // The mutex is free again once isAttached returns, so the handler may itself call Detach,
    // which locks it.
    if (!isAttached() || !window || !handler) return 0;
    // A handler may detach the window (WM_CLOSE destroys it): keep it alive
    // for this call.
    Handler h = handler;
    return h(message, wParam, lParam);
  }
  void StopTimers() {
    for (auto& [id, timer] : timers)
      if (timer) {
        timer->stop();
        timer->deleteLater();
      }
    timers.clear();
  }
};

WindowTarget::WindowTarget(const GuiGate& gate) : gate_(gate), core_(std::make_shared<Core>()) {}

WindowTarget::~WindowTarget() {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->attached = false;
}

void WindowTarget::Attach(QWidget* window, Handler handler) {
  core_->window = window;
  core_->handler = std::move(handler);
  std::lock_guard<std::mutex> lock(core_->mutex);
  // Set last, so other threads see the target as attached only once window and handler are in
  // place.
  core_->attached = window != nullptr;
}

void WindowTarget::Detach() {
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    // Cleared first: messages already queued still arrive, but Deliver then finds the flag off and
    // returns 0.
    core_->attached = false;
  }
  core_->StopTimers();
  core_->handler = nullptr;
  core_->window = nullptr;
}

bool WindowTarget::attached() const { return core_->isAttached(); }

QWidget* WindowTarget::widget() const {
  return core_->isAttached() ? core_->window.data() : nullptr;
}

bool WindowTarget::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (!core_->isAttached()) return false;
  PostToGui([core = core_, message, wParam, lParam] { core->Deliver(message, wParam, lParam); });
  return true;
}

intptr_t WindowTarget::Send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (!core_->isAttached()) return 0;
  intptr_t result = 0;
  // A local reference keeps Core alive even if the handler destroys this WindowTarget during the
  // call.
  auto core = core_;
  CallOnGui(gate_, [&] { result = core->Deliver(message, wParam, lParam); });
  return result;
}

bool WindowTarget::SetTimer(uintptr_t id, unsigned milliseconds) {
  if (!core_->isAttached()) return false;
  auto start = [core = core_, id, milliseconds] {
    // Checked again, as the window may have been detached while this call was queued.
    if (!core->isAttached() || !core->window) return;
    QPointer<QTimer>& timer = core->timers[id];
    if (!timer) {
      timer = new QTimer(core->window);  // owned by the window
      QObject::connect(timer, &QTimer::timeout, timer,
                       [core, id] { core->Deliver(platform::WM_TIMER, id, 0); });
    }
    // Starting an id that already runs restarts its timer with the new interval, so an id has at
    // most one timer.
    timer->start(int(milliseconds));
  };
  if (OnGuiThread()) {
    start();
  } else {
    PostToGui(start);
  }
  return true;
}

bool WindowTarget::KillTimer(uintptr_t id) {
  auto stop = [core = core_, id] {
    auto it = core->timers.find(id);
    if (it == core->timers.end()) return false;
    if (it->second) {
      it->second->stop();
      it->second->deleteLater();
    }
    core->timers.erase(it);
    return true;
  };
  if (OnGuiThread()) return stop();
  PostToGui([stop] { stop(); });
  // From another thread true means only that the stop was queued, not that such a timer existed.
  return true;
}

bool WindowTarget::TimerRunning(uintptr_t id) const {
  auto it = core_->timers.find(id);
  return it != core_->timers.end() && it->second && it->second->isActive();
}

}  // namespace zarvik::ui
