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
