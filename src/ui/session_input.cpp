/*
 * Passes a window's keyboard, focus, mouse and timer events on to two handlers, keys_ and
 * pointer_. Mouse events first become a PointerMessage with a set of key flags, while the rest are
 * forwarded unchanged. The handlers share the session and the view, and keys_ can also read the
 * pointer's trace through a callback.
 */
#include "zarvik/ui/session_input.h"

namespace zarvik::ui {

namespace {

// A value outside the three cases gives 0, so adding or removing it leaves the caller's flags as
// they were.
KeyFlags FlagOf(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return MK_LBUTTON;
    case MouseButton::Right:
      return MK_RBUTTON;
    case MouseButton::Middle:
      return MK_MBUTTON;
  }
  return 0;
}

}  // namespace

// The callback holds this and reads pointer_ at the time of the call, so the object must stay at
// its address while keys_ can use it.
SessionInput::SessionInput(InputSession& session, InputView& view)
    : pointer_(session, view), keys_(session, view, [this] { return pointer_.pointerTrace(); }) {}

void SessionInput::Key(const KeyStroke& key) { keys_.Key(key); }
void SessionInput::FocusIn() { keys_.FocusIn(); }
void SessionInput::FocusOut() { keys_.FocusOut(); }

// The flags describe the buttons after the event, whatever the window system
// reported: the pressed button is held, the released one is not.
void SessionInput::ButtonDown(MouseButton button, int x, int y, KeyFlags flags) {
  const PointerMessage message = button == MouseButton::Left    ? PointerMessage::LeftDown
                                 : button == MouseButton::Right ? PointerMessage::RightDown
                                                                : PointerMessage::MiddleDown;
  pointer_.Mouse(message, x, y, flags | FlagOf(button));
}

void SessionInput::ButtonUp(MouseButton button, int x, int y, KeyFlags flags) {
  const PointerMessage message = button == MouseButton::Left    ? PointerMessage::LeftUp
                                 : button == MouseButton::Right ? PointerMessage::RightUp
                                                                : PointerMessage::MiddleUp;
  pointer_.Mouse(message, x, y, flags & ~FlagOf(button));
}

void SessionInput::Move(int x, int y, KeyFlags flags) {
  pointer_.Mouse(PointerMessage::Move, x, y, flags);
}

void SessionInput::Wheel(int delta, int x, int y, KeyFlags flags) {
  // A wheel event without movement sends no message.
  if (delta == 0) return;
  pointer_.Mouse(PointerMessage::Wheel, x, y, flags, delta);
}

bool SessionInput::Timer(uintptr_t id) { return pointer_.Timer(id); }

}  // namespace zarvik::ui
