// A window of the viewer as the session's threads see it: window messages
// posted or sent from any thread are handled on the GUI thread with their
// Windows numbers, and timers arrive as WM_TIMER with their id.  The target
// outlives its window: once the window is gone, messages for it are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "zarvik/platform/messages.h"
#include "zarvik/ui/gui_thread.h"
#include "zarvik/ui/qt_message_boxes.h"

class QWidget;

namespace zarvik::ui {

class WindowTarget : public platform::MessageTarget, public WidgetOwner {
 public:
  using Handler = std::function<intptr_t(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

  // gate ends Send calls that wait for the GUI thread when the session goes.
  explicit WindowTarget(const GuiGate& gate);
  ~WindowTarget() override;
  WindowTarget(const WindowTarget&) = delete;
  WindowTarget& operator=(const WindowTarget&) = delete;

  // GUI thread: the window and its message handler.  The timers belong to the
  // window and stop with it.
  void Attach(QWidget* window, Handler handler);
  // GUI thread: stops the timers; later messages are dropped.
  void Detach();
  bool attached() const;

  bool Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  // Answers 0 when the window is gone.
  intptr_t Send(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  bool SetTimer(uintptr_t id, unsigned milliseconds) override;
  bool KillTimer(uintptr_t id) override;
  QWidget* widget() const override;

  // GUI thread: whether a timer with this id runs (tests).
  bool TimerRunning(uintptr_t id) const;

  struct Core;

 private:
  const GuiGate& gate_;
  std::shared_ptr<Core> core_;
};

}  // namespace zarvik::ui
