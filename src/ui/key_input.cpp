#include "zarvik/ui/key_input.h"

#include <algorithm>

#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/session/exceptions.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::ui {

namespace {

struct KeyMapEntry {
  uint32_t from, to;
};

// X keysyms of the keys that do not produce characters, and what the host is
// sent for each.  Both Shift keys go out as Shift_L, the keypad's cursor keys
// (Num Lock off) as the ordinary ones, Shift+Tab as Tab.  The right Alt key
// and AltGr go out as Alt_R.
constexpr KeyMapEntry kSpecialKeys[] = {
    {0xFF08, 0xFF08},  // BackSpace
    {0xFF09, 0xFF09},  // Tab
    {0xFE20, 0xFF09},  // ISO_Left_Tab (Shift+Tab)
    {0xFF0B, 0xFF0B},  // Clear
    {0xFF0D, 0xFF0D},  // Return
    {0xFF8D, 0xFF0D},  // KP_Enter
    {0xFFE1, 0xFFE1},  // Shift_L
    {0xFFE2, 0xFFE1},  // Shift_R
    {0xFFE3, 0xFFE3},  // Control_L
    {0xFFE4, 0xFFE4},  // Control_R
    {0xFFE9, 0xFFE9},  // Alt_L
    {0xFFE7, 0xFFE9},  // Meta_L (Alt with Shift on some layouts)
    {0xFFEA, 0xFFEA},  // Alt_R
    {0xFFE8, 0xFFEA},  // Meta_R
    {0xFE03, 0xFFEA},  // ISO_Level3_Shift (AltGr)
    {0xFF7E, 0xFFEA},  // Mode_switch
    {0xFF13, 0xFF13},  // Pause
    {0xFFE5, 0xFFE5},  // Caps_Lock
    {0xFF1B, 0xFF1B},  // Escape
    {0x0020, 0x0020},  // space
    {0xFF80, 0x0020},  // KP_Space
    {0xFF55, 0xFF55},  // Prior
    {0xFF56, 0xFF56},  // Next
    {0xFF57, 0xFF57},  // End
    {0xFF50, 0xFF50},  // Home
    {0xFF51, 0xFF51},  // Left
    {0xFF52, 0xFF52},  // Up
    {0xFF53, 0xFF53},  // Right
    {0xFF54, 0xFF54},  // Down
    {0xFF95, 0xFF50},  // KP_Home
    {0xFF96, 0xFF51},  // KP_Left
    {0xFF97, 0xFF52},  // KP_Up
    {0xFF98, 0xFF53},  // KP_Right
    {0xFF99, 0xFF54},  // KP_Down
    {0xFF9A, 0xFF55},  // KP_Prior
    {0xFF9B, 0xFF56},  // KP_Next
    {0xFF9C, 0xFF57},  // KP_End
    {0xFF9D, 0xFF0B},  // KP_Begin (keypad 5 without Num Lock)
    {0xFF9E, 0xFF63},  // KP_Insert
    {0xFF9F, 0xFFFF},  // KP_Delete
    {0xFF60, 0xFF60},  // Select
    {0xFF62, 0xFF62},  // Execute
    {0xFF61, 0xFF61},  // Print
    {0xFF15, 0xFF61},  // Sys_Req (Alt+Print)
    {0xFF63, 0xFF63},  // Insert
    {0xFFFF, 0xFFFF},  // Delete
    {0xFF6A, 0xFF6A},  // Help
    {0xFF7F, 0xFF7F},  // Num_Lock
    {0xFF14, 0xFF14},  // Scroll_Lock
    {0xFF31, 0xFF31},  // Hangul
    {0xFF2D, 0xFF31},  // Kana_Lock
    {0xFF2E, 0xFF31},  // Kana_Shift
    {0xFF27, 0xFF31},  // Hiragana_Katakana
    {0xFF34, 0xFF34},  // Hangul_Hanja
    {0xFF21, 0xFF34},  // Kanji
    {0xFF38, 0xFF36},  // Hangul_Jeonja (the Junja key)
    {0xFF33, 0xFF37},  // Hangul_End (the Final key)
    {0xFF23, 0xFF39},  // Henkan_Mode (convert)
    {0xFF22, 0xFF40},  // Muhenkan (non-convert)
    {0xFF30, 0xFF41},  // Eisu_toggle (the input-method mode change key)
    {0xFFEB, 0xFFEB},  // Super_L
    {0xFFEC, 0xFFEC},  // Super_R
    {0xFF67, 0xFF67},  // Menu
    {0xFF69, 0xFF6B},  // Cancel
    {0xFF6B, 0xFF6B},  // Break (Ctrl+Pause)
};

// Identifies a key across its press and release: its keycode, or its keysym
// for the keys the window system gives no keycode.
uint32_t KeyId(const KeyStroke& key) {
  return key.keycode ? key.keycode : (key.keysym | 0x80000000u);
}

bool IsDeadKeysym(uint32_t s) { return s >= 0xFE50 && s <= 0xFE93; }

// Keysyms that stand for a character: Latin-1, the legacy character sets,
// and Unicode keysyms.
bool IsCharacterKeysym(uint32_t s) {
  return (s >= 0x20 && s <= 0x7E) || (s >= 0xA0 && s <= 0xFF) || (s >= 0x100 && s <= 0x20FF) ||
         (s >= 0x1000100 && s <= 0x110FFFF);
}

// Letter case of the keysyms whose letters Caps Lock changes.
uint32_t ToLower(uint32_t s) {
  if (s >= 'A' && s <= 'Z') return s + 0x20;
  if (s >= 0xC0 && s <= 0xDE && s != 0xD7) return s + 0x20;
  if (s >= 0x6E0 && s <= 0x6FF) return s - 0x20;  // Cyrillic
  if (s >= 0x6B1 && s <= 0x6BF && s != 0x6BE) return s - 0x10;
  if (s >= 0x7C1 && s <= 0x7D9) return s + 0x20;  // Greek
  return s;
}

uint32_t ToUpper(uint32_t s) {
  if (s >= 'a' && s <= 'z') return s - 0x20;
  if (s >= 0xE0 && s <= 0xFE && s != 0xF7) return s - 0x20;
  if (s >= 0x6C0 && s <= 0x6DF) return s + 0x20;
  if (s >= 0x6A1 && s <= 0x6AF && s != 0x6AE) return s + 0x10;
  if (s >= 0x7E1 && s <= 0x7F9) return s - 0x20;
  return s;
}

}  // namespace

bool IsShortcutKey(const KeyStroke& key, char latin, uint32_t keycode) {
  uint32_t sym = key.keysym;
  if (sym >= 0x1000000 && sym <= 0x10000FF) sym -= 0x1000000;  // Latin-1 as Unicode keysym
  if (sym < 0x100) return sym == uint32_t(latin) || sym == uint32_t(latin) + 0x20;
  // Only a letter of another script stands for the key's place: a Latin
  // layout that puts another letter or a sign there (AZERTY, Dvorak) keeps
  // the shortcut on its own letter.
  return IsCharacterKeysym(sym) && key.keycode != 0 && key.keycode == keycode;
}

uint32_t SpecialKeysym(uint32_t keysym) {
  // F1 to F24 and the keypad's digits and operators keep their keysyms.
  if (keysym >= 0xFFBE && keysym <= 0xFFD5) return keysym;
  if (keysym >= 0xFFB0 && keysym <= 0xFFB9) return keysym;
  if (keysym >= 0xFFAA && keysym <= 0xFFAF) return keysym;
  for (const auto& e : kSpecialKeys)
    if (e.from == keysym) return e.to;
  return 0;
}

KeyTranslation TranslateKey(const KeyStroke& key, const HeldModifiers& held) {
  KeyTranslation t;
  uint32_t sym = key.keysym;
  Log::Get().Print(8, " keysym %04x state %04x ", sym, key.state);
  if (uint32_t special = SpecialKeysym(sym)) {
    Log::Get().Print(8, "keymap gives %u (%x) \n", special, special);
    t.keysyms[0] = special;
    t.count = 1;
    t.capsIndicator = 0;
    return t;
  }
  Log::Get().Print(8, "not in special keymap, ");
  // Caps Lock is never applied here: the indicator travels with the key and
  // the host decides the letter's case.
  t.capsIndicator = (key.state & kLockMask) && !held.capsKey ? 1 : 2;
  if (IsDeadKeysym(sym)) {
    // The accent goes first and the host composes it with the next character.
    t.keysyms[0] = sym;
    t.count = 1;
    Log::Get().Print(8, "dead key %04x\n", sym);
    return t;
  }
  if (sym >= 0x1000000 && sym <= 0x10000FF) sym -= 0x1000000;  // Latin-1 as Unicode keysym
  if (!IsCharacterKeysym(sym)) {
    Log::Get().Print(8, "no character\n");
    return t;
  }
  if (key.state & kLockMask) sym = (key.state & kShiftMask) ? ToUpper(sym) : ToLower(sym);
  if ((key.state & kMod5Mask) || held.level3) {
    // A character typed with AltGr: the host must not see it with Ctrl or Alt
    // held, so those are lifted around it.
    t.releaseFlags = (held.controlL ? kReleaseControlL : 0) | (held.altL ? kReleaseAltL : 0) |
                     (held.altR || held.level3 ? kReleaseAltR : 0);
    if (t.releaseFlags == 0)
      t.releaseFlags = kReleaseControlL | kReleaseAltL | kReleaseAltR | kReleaseUnknown;
    Log::Get().Print(8, "AltGr character %04x\n", sym);
  } else {
    Log::Get().Print(8, "character %04x\n", sym);
  }
  t.keysyms[0] = sym;
  t.count = 1;
  return t;
}

KeyInput::KeyInput(InputSession& session, InputView& view, std::function<bool()> pointerTrace)
    : session_(session), view_(view), pointerTrace_(std::move(pointerTrace)) {}

void KeyInput::TrackModifiers(const KeyStroke& key) {
  switch (key.keysym) {
    case kXkControlL:
      held_.controlL = key.down;
      return;
    case kXkAltL:
    case 0xFFE7:  // Meta_L
      held_.altL = key.down;
      return;
    case kXkAltR:
    case 0xFFE8:  // Meta_R
      held_.altR = key.down;
      return;
    case 0xFE03:
    case 0xFF7E:
      held_.level3 = key.down;
      return;
    case 0xFFE5:
      held_.capsKey = key.down;
      return;
    default:
      break;
  }
  // A modifier released while the view did not see it (focus elsewhere) is no
  // longer in the state the server reports with the next key.
  if (!(key.state & kControlMask)) held_.controlL = false;
  if (!(key.state & kMod1Mask)) held_.altL = held_.altR = false;
  if (!(key.state & kMod5Mask)) held_.level3 = false;
}

void KeyInput::Key(const KeyStroke& key) {
  TrackModifiers(key);
  const uint32_t id = KeyId(key);

  if (!key.down && consumed_.erase(id)) return;
  if (HostKeyCombination(key)) return;
  if (key.down) {
    if (key.keysym == kXkEscape && pointerTrace_ && pointerTrace_()) {
      consumed_.insert(id);
      FrameSend(platform::WM_SYSCOMMAND, cmd::kPointerTrace);
      return;
    }
    if (IsShortcutKey(key, 'W', kKeycodeW) && (key.state & kControlMask) &&
        (key.state & kShiftMask)) {
      consumed_.insert(id);
      FrameSend(platform::WM_COMMAND, cmd::kNextMonitor);
      return;
    }
  }
  // Any other key pressed or let go of while the host key is held makes the
  // keys the host's: its press goes first, as it came first, so the host sees
  // the keys in the order they were pressed and let go of.
  if (hostKey_.pending && !(key.autoRepeat && !key.down)) {
    hostKey_.pending = false;
    Forward(hostKey_.press);
  }
  Forward(key);
}

bool KeyInput::HostKeyCombination(const KeyStroke& key) {
  const uint32_t id = KeyId(key);
  if (hostKey_.held && id == hostKey_.id) {
    if (key.down) return hostKey_.pending || hostKey_.used;  // repeats of a press not sent
    if (key.autoRepeat) return hostKey_.pending || hostKey_.used;
    const HostKeyHold was = hostKey_;
    hostKey_ = HostKeyHold{};
    if (was.used) return true;
    // Alone: the host gets the key after all, press and release.
    if (was.pending) Forward(was.press);
    return false;
  }
  if (!key.down) return false;
  if (key.keysym == session_.Options().hostKey && !key.autoRepeat) {
    hostKey_ = HostKeyHold{true, true, false, id, key};
    return true;
  }
  // Once the host key's press has gone to the host, the combination is the host's.
  if (!hostKey_.pending && !hostKey_.used) return false;
  // A second key held down acts once, however long it repeats.
  if (key.autoRepeat && consumed_.count(id)) return true;
  if (!HostKeyAction(key)) return false;
  hostKey_.pending = false;
  hostKey_.used = true;
  consumed_.insert(id);
  return true;
}

bool KeyInput::HostKeyAction(const KeyStroke& key) {
  if (IsShortcutKey(key, 'F', kKeycodeF)) {
    FrameSend(platform::WM_COMMAND, cmd::kFullScreen);
  } else if (IsShortcutKey(key, 'G', kKeycodeG)) {
    ToggleKeyboardGrab();
  } else if (IsShortcutKey(key, 'M', kKeycodeM)) {
    view_.OpenSessionMenu();
  } else {
    return false;
  }
  return true;
}

void KeyInput::ToggleKeyboardGrab() {
  if (grabbed_) {
    view_.ReleaseKeyboard();
    grabbed_ = false;
    grabDeclined_ = true;
    Log::Get().Print(6, "Keyboard grab released by the host key\n");
  } else {
    grabDeclined_ = false;
    grabbed_ = view_.GrabKeyboard();
    Log::Get().Print(6, "Keyboard grab %s by the host key\n", grabbed_ ? "taken" : "refused");
  }
}

void KeyInput::Forward(const KeyStroke& key) {
  // From here on every key becomes key events (the Windows key without the
  // grab through Ctrl+Esc): none before the session runs.
  if (!session_.Running()) return;
  const bool windowsKey =
      key.keysym == kXkSuperL || key.keysym == kXkSuperR || key.keysym == kXkMenu;
  if (windowsKey && grabbed_) {
    // Under the grab the Windows and Application keys reach the host as they are.
    try {
      SendKeyEvent(SpecialKeysym(key.keysym), key.down, 0);
    } catch (const Exception& e) {
      e.Report();
      CloseOnFailure();
    }
    return;
  }
  if (key.keysym == kXkSuperL) {
    // Without the grab the desktop keeps the Windows key; the host gets the
    // Ctrl+Esc it stands for, once per press.
    if (key.down && !key.autoRepeat) FrameSend(platform::WM_COMMAND, cmd::kCtrlEsc);
    return;
  }
  // Held keys repeat as further presses only.
  if (!key.down && key.autoRepeat) return;
  ProcessKey(key);
}

void KeyInput::ProcessKey(const KeyStroke& key) {
  try {
    KeyTranslation t = TranslateKey(key, held_);
    const uint32_t id = KeyId(key);
    auto sent = pressed_.find(id);
    if (key.down) {
      if (sent != pressed_.end() && (sent->second.count != t.count ||
                                     !std::equal(t.keysyms.begin(), t.keysyms.begin() + t.count,
                                                 sent->second.keysyms.begin()))) {
        // A held key now repeats as another symbol (a modifier changed while
        // it was down): the host lets go of the one it holds first.
        for (int i = 0; i < sent->second.count; ++i)
          SendKeyEvent(sent->second.keysyms[i], false, sent->second.capsIndicator);
      }
      pressed_[id] = SentPress{t.keysyms, t.count, t.capsIndicator};
    } else if (sent != pressed_.end()) {
      // The release repeats what the press sent, whatever the modifiers now make
      // of the key; the lifting of modifiers around it follows what is held now.
      const SentPress press = sent->second;
      pressed_.erase(sent);
      if (press.count == 0) return;
      t.keysyms = press.keysyms;
      t.count = press.count;
      t.capsIndicator = press.capsIndicator;
    }
    if (t.releaseFlags & kReleaseControlL) {
      SendKeyEvent(kXkControlL, false, 0);
      Log::Get().Print(5, "fake L Ctrl raised\n");
    }
    if (t.releaseFlags & kReleaseAltL) {
      SendKeyEvent(kXkAltL, false, 0);
      Log::Get().Print(5, "fake L Alt raised\n");
    }
    if (t.releaseFlags & kReleaseAltR) {
      SendKeyEvent(kXkAltR, false, 0);
      Log::Get().Print(5, "fake R Alt raised\n");
    }
    for (int i = 0; i < t.count; ++i) {
      SendKeyEvent(t.keysyms[i], key.down, t.capsIndicator);
      Log::Get().Print(4, "Sent keysym %04x (%s)\n", t.keysyms[i], key.down ? "press" : "release");
    }
    // Modifiers that were not known to be held are not pressed again: that
    // would leave them down on the host.
    if (t.releaseFlags & kReleaseUnknown) return;
    if (t.releaseFlags & kReleaseAltR) {
      SendKeyEvent(kXkAltR, true, 0);
      Log::Get().Print(5, "fake R Alt pressed\n");
    }
    if (t.releaseFlags & kReleaseAltL) {
      SendKeyEvent(kXkAltL, true, 0);
      Log::Get().Print(5, "fake L Alt pressed\n");
    }
    if (t.releaseFlags & kReleaseControlL) {
      SendKeyEvent(kXkControlL, true, 0);
      Log::Get().Print(5, "fake L Ctrl pressed\n");
    }
  } catch (const Exception& e) {
    e.Report();
    CloseOnFailure();
  }
}

void KeyInput::FocusIn() {
  if (!grabDeclined_) grabbed_ = view_.GrabKeyboard();
}

void KeyInput::FocusOut() {
  // Another window is active: the desktop's own keys (its screen lock among
  // them) work again until the viewer is active once more.
  if (grabbed_) {
    view_.ReleaseKeyboard();
    grabbed_ = false;
  }
  held_ = HeldModifiers{};
  consumed_.clear();
  // A host key press not sent stays unsent; its release comes to another window.
  hostKey_ = HostKeyHold{};
  if (!session_.Running()) return;
  Log::Get().Print(6, "Losing focus - cancelling modifiers\n");
  try {
    for (uint32_t sym : {kXkAltL, kXkControlL, kXkShiftL, kXkAltR, kXkControlR, kXkShiftR})
      SendKeyEvent(sym, false, 0);
  } catch (const Exception& e) {
    e.Report();
    CloseOnFailure();
  }
}

void KeyInput::SendCtrlEsc() {
  try {
    SendKeyEvent(kXkControlL, true, 0);
    SendKeyEvent(kXkEscape, true, 0);
    SendKeyEvent(kXkControlL, false, 0);
    SendKeyEvent(kXkEscape, false, 0);
  } catch (const Exception& e) {
    e.Report();
    CloseOnFailure();
  }
}

void KeyInput::SendCtrlAltDel() {
  try {
    SendKeyEvent(kXkControlL, true, 0);
    SendKeyEvent(kXkAltL, true, 0);
    SendKeyEvent(kXkDelete, true, 0);
    SendKeyEvent(kXkDelete, false, 0);
    SendKeyEvent(kXkAltL, false, 0);
    SendKeyEvent(kXkControlL, false, 0);
  } catch (const Exception& e) {
    e.Report();
    CloseOnFailure();
  }
}

void KeyInput::SendKeyEvent(uint32_t keysym, bool down, uint8_t capsIndicator) {
  if (session_.SessionRestore() || session_.InputBlocked()) return;
  Log::Get().Print(6, "SendKeyEvent: key = x%04x status = %s\n", keysym, down ? "down" : "up");
  if (session_.ControlOff() || !(session_.ServerCaps() & 0x01)) return;
  session_.SendKeyEvent(down, capsIndicator, keysym);
}

void KeyInput::FrameSend(uint32_t message, uintptr_t wParam) {
  if (auto* frame = session_.Frame()) frame->Send(message, wParam, 0);
}

void KeyInput::CloseOnFailure() {
  TraceLog::Process().Print(0, "WM_CLOSE2(%d)\r\n", session_.LastSocketError());
  if (auto* frame = session_.Frame()) frame->Post(platform::WM_CLOSE, 1, 0);
}

}  // namespace zarvik::ui
