// Keyboard handling of the view: X keysyms (layout, dead keys and AltGr
// already applied by XKB) become the KeyEvents the host expects, with the
// special-key map, the Caps Lock indicator, dead keys, the release and
// re-press of modifiers around AltGr characters, the local shortcuts and the
// modifier release on focus loss.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>

#include "zarvik/ui/input_session.h"
#include "zarvik/ui/view_input.h"

namespace zarvik::ui {

// X modifier state bits.
inline constexpr uint32_t kShiftMask = 0x01;
inline constexpr uint32_t kLockMask = 0x02;
inline constexpr uint32_t kControlMask = 0x04;
inline constexpr uint32_t kMod1Mask = 0x08;
inline constexpr uint32_t kMod5Mask = 0x80;

// Keysyms sent for the modifiers the handling presses and releases itself.
inline constexpr uint32_t kXkShiftL = 0xFFE1;
inline constexpr uint32_t kXkShiftR = 0xFFE2;
inline constexpr uint32_t kXkControlL = 0xFFE3;
inline constexpr uint32_t kXkControlR = 0xFFE4;
inline constexpr uint32_t kXkAltL = 0xFFE9;
inline constexpr uint32_t kXkAltR = 0xFFEA;
inline constexpr uint32_t kXkSuperL = 0xFFEB;
inline constexpr uint32_t kXkSuperR = 0xFFEC;
inline constexpr uint32_t kXkMenu = 0xFF67;
inline constexpr uint32_t kXkEscape = 0xFF1B;
inline constexpr uint32_t kXkDelete = 0xFFFF;

// X keycodes (the evdev numbering XKB uses on Linux) of the letter keys the
// local shortcuts are on, as a US keyboard labels them: under a layout
// without Latin letters the shortcut is the key at that place.
inline constexpr uint32_t kKeycodeW = 25;
inline constexpr uint32_t kKeycodeF = 41;
inline constexpr uint32_t kKeycodeG = 42;
inline constexpr uint32_t kKeycodeM = 58;

// Whether a key is the shortcut letter `latin` (upper case, 'A' to 'Z'): the
// letter itself where the layout gives Latin letters, or the key at the
// letter's place (keycode) where it gives the letters of another script
// (Cyrillic, Greek, Hangul, ...).
bool IsShortcutKey(const KeyStroke& key, char latin, uint32_t keycode);

// Release flags of a translation: modifiers that are lifted around the key.
inline constexpr int kReleaseControlL = 0x1;
inline constexpr int kReleaseAltL = 0x4;
inline constexpr int kReleaseAltR = 0x8;
// Set when the handling could not tell which modifiers are held: all three
// are lifted and, as none is known to be down, none is pressed again.
inline constexpr int kReleaseUnknown = 0x100;

struct KeyTranslation {
  std::array<uint32_t, 4> keysyms{};
  int count = 0;
  int releaseFlags = 0;
  // 0 for keys of the special map; otherwise 1 while Caps Lock is on (and its
  // key is not held), 2 when it is off.
  uint8_t capsIndicator = 0;
};

// Modifier keys held locally, as far as the view has seen them.
struct HeldModifiers {
  bool controlL = false;
  bool altL = false;
  bool altR = false;     // Alt_R or Meta_R
  bool level3 = false;   // AltGr: ISO_Level3_Shift or Mode_switch
  bool capsKey = false;  // the Caps Lock key itself
};

// The keysym the special-key map sends for an X keysym, or 0 when the key is
// not in the map.
uint32_t SpecialKeysym(uint32_t keysym);

// The pure translation of one key, given what is held.
KeyTranslation TranslateKey(const KeyStroke& key, const HeldModifiers& held);

class KeyInput {
 public:
  // pointerTrace tells whether the pointer-trace mode is on (Escape leaves it).
  KeyInput(InputSession& session, InputView& view, std::function<bool()> pointerTrace = {});

  void Key(const KeyStroke& key);
  void FocusIn();
  void FocusOut();

  // Frame commands 1616 and 1617.
  void SendCtrlEsc();
  void SendCtrlAltDel();

  // One KeyEvent, subject to the suppression rules.
  void SendKeyEvent(uint32_t keysym, bool down, uint8_t capsIndicator);

  bool keyboardGrabbed() const { return grabbed_; }
  // The host key (ViewerOptions::hostKey) held with F leaves or enters full
  // screen, with G lets go of or takes the keyboard grab, with M opens the
  // session menu; none of the combination's keys reaches the host.  Alone,
  // pressed and released, it reaches the host as itself; with any other key
  // pressed or let go of while it is held, its press goes to the host first.
  const HeldModifiers& held() const { return held_; }

 private:
  // What a key's press sent, so that its release sends the same: the keysym
  // X reports at release follows the modifiers held then ("H" pressed with
  // Shift is released as "h" once Shift is up), and a host that sees a
  // release for another keysym keeps the pressed one down.
  struct SentPress {
    std::array<uint32_t, 4> keysyms{};
    int count = 0;
    uint8_t capsIndicator = 0;
  };

  // The host key held and what has become of its press.
  struct HostKeyHold {
    bool held = false;
    // Not yet sent: it may still begin a combination of the viewer's.
    bool pending = false;
    // A combination acted: neither its press nor its release reaches the host.
    bool used = false;
    uint32_t id = 0;
    KeyStroke press;
  };

  // True when the host key or a combination of it took the key.
  bool HostKeyCombination(const KeyStroke& key);
  // The viewer's action for the second key of a combination; false when the
  // key has none.
  bool HostKeyAction(const KeyStroke& key);
  void ToggleKeyboardGrab();
  // A key past the local shortcuts: to the host as key events.
  void Forward(const KeyStroke& key);
  void ProcessKey(const KeyStroke& key);
  void TrackModifiers(const KeyStroke& key);
  void FrameSend(uint32_t message, uintptr_t wParam);
  void CloseOnFailure();

  InputSession& session_;
  InputView& view_;
  std::function<bool()> pointerTrace_;
  HeldModifiers held_;
  bool grabbed_ = false;
  // The technician let go of the grab (host key + G): focus does not take it
  // again until the combination does.
  bool grabDeclined_ = false;
  HostKeyHold hostKey_;
  // Keys whose press was taken by a local shortcut: their release is not sent.
  std::set<uint32_t> consumed_;
  // Per key (X keycode): what its last press sent and the host still holds.
  std::map<uint32_t, SentPress> pressed_;
};

}  // namespace zarvik::ui
