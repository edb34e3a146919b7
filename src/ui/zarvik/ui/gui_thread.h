// Running work on the GUI thread from any thread.  The windows live on the
// GUI thread; the session's threads reach them only through these calls.
#pragma once

#include <functional>
#include <memory>

#include "zarvik/ui/gui_queue.h"

namespace zarvik::ui {

// Ends waits for GUI work: a caller blocked in CallOnGui with this gate gets
// its fallback as soon as the gate is closed, so a thread the GUI thread is
// about to join can never be left waiting for the GUI thread.
class GuiGate {
 public:
  GuiGate();
  ~GuiGate();
  void Close();
  bool closed() const;

  struct State;
  std::shared_ptr<State> state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// Runs fn on the GUI thread and waits for it (directly when already there).
// Returns false, without fn having run, when the gate is closed before the GUI
// thread gets to it.
bool CallOnGui(const GuiGate& gate, const std::function<void()>& fn);

}  // namespace zarvik::ui
