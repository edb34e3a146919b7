// What the view window hands to the keyboard and pointer handling, in the
// window system's own terms and free of Qt, so the translation rules can be
// exercised without a display.  The view calls a ViewInput for every key,
// focus change, mouse message and input timer; the implementation sends the
// resulting client messages through the session.
#pragma once

#include <cstdint>

namespace zarvik::ui {

// A key as the X server reports it.  XKB has already applied the layout,
// dead keys and AltGr, so `keysym` is the symbol the user typed.
struct KeyStroke {
  bool down = false;
  bool autoRepeat = false;
  uint32_t keysym = 0;   // X keysym (QKeyEvent::nativeVirtualKey on xcb)
  uint32_t keycode = 0;  // X keycode (QKeyEvent::nativeScanCode)
  // X modifier state at the time of the event, before this key takes effect
  // (QKeyEvent::nativeModifiers): Shift 0x1, Lock 0x2, Control 0x4,
  // Mod1 0x8, Mod2 0x10 (Num Lock), Mod4 0x40, Mod5 0x80 (AltGr).
  uint32_t state = 0;
};

// Mouse buttons as the window system names them, before any swapping.
enum class MouseButton { Left = 1, Middle = 2, Right = 3 };

// Buttons held, in Windows' key-flag bits (MK_LBUTTON 0x1, MK_RBUTTON 0x2,
// MK_MBUTTON 0x10), with Shift 0x4 and Ctrl 0x8.
using KeyFlags = uint32_t;

class ViewInput {
 public:
  virtual ~ViewInput() = default;

  virtual void Key(const KeyStroke& key) = 0;
  virtual void FocusIn() = 0;
  virtual void FocusOut() = 0;

  // Positions are view-window client coordinates; flags describe the buttons
  // held after the event.
  virtual void ButtonDown(MouseButton button, int x, int y, KeyFlags flags) = 0;
  virtual void ButtonUp(MouseButton button, int x, int y, KeyFlags flags) = 0;
  virtual void Move(int x, int y, KeyFlags flags) = 0;
  // delta in Windows units (120 per notch, positive away from the user);
  // x, y in view-window client coordinates, already known to lie inside the
  // view (the view drops wheel turns over its scroll bars).
  virtual void Wheel(int delta, int x, int y, KeyFlags flags) = 0;

  // A view timer owned by the input handling fired (1702: three-button
  // emulation).  Returns false when the id is not one of its own.
  virtual bool Timer(uintptr_t id) = 0;
};

}  // namespace zarvik::ui
