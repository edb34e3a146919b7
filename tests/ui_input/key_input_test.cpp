#include "zarvik/ui/key_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ui_input/input_fakes.h"
#include "zarvik/ui/session_input.h"

namespace zarvik::ui {
namespace {

using testing::Bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zarvik::testing::RecordedMessage;

// The default indicator 0 fits keys of the special map. Characters and dead keys carry 1 when Caps
// Lock is on, and 2 when it is off or its key is being held.
Bytes Down(uint32_t keysym, uint8_t caps = 0) {
  return protocol::BuildKeyEvent(true, caps, keysym);
}
Bytes Up(uint32_t keysym, uint8_t caps = 0) { return protocol::BuildKeyEvent(false, caps, keysym); }

// X keycodes start at 8, so the default 0 is no real key. Tests that depend on pairing a release
// with its press pass a real keycode.
KeyStroke Press(uint32_t keysym, uint32_t state = 0, uint32_t keycode = 0) {
  return KeyStroke{true, false, keysym, keycode, state};
}
KeyStroke Release(uint32_t keysym, uint32_t state = 0, uint32_t keycode = 0) {
  return KeyStroke{false, false, keysym, keycode, state};
}

class KeyInputTest : public ::testing::Test {
 protected:
  // Gives press and release the same state. X reports the state from before each event, so a
  // modifier's own release carries its bit; tests where that matters build the two strokes
  // themselves.
  void Stroke(uint32_t keysym, uint32_t state = 0, uint32_t keycode = 0) {
    input.Key(Press(keysym, state, keycode));
    input.Key(Release(keysym, state, keycode));
  }

  testing::FakeSession session;
  testing::FakeView view;
  // Built from the two fakes, so it has to be declared after them.
  SessionInput input{session, view};
};

// Right Ctrl, the host key, goes out once it is known to be alone: at its release.
TEST_F(KeyInputTest, KeyEventBytesCarryFlagCapsAndBigEndianKeysym) {
  input.Key(Press(0xFFE4));
  input.Key(Release(0xFFE4, kControlMask));
  ASSERT_EQ(session.wire.size(), 2u);
  EXPECT_EQ(session.wire[0], (Bytes{4, 1, 0, 0, 0x00, 0x00, 0xFF, 0xE4}));
  EXPECT_EQ(session.wire[1], (Bytes{4, 0, 0, 0, 0x00, 0x00, 0xFF, 0xE4}));
}

// Keys of the special map: what X reports and what the host is sent, with the
// caps indicator 0 even while Caps Lock is on.
TEST_F(KeyInputTest, SpecialKeysMapToTheirKeysymsWithIndicatorZero) {
  const struct {
    uint32_t x, sent;
  } cases[] = {
      {0xFF08, 0xFF08},  // BackSpace
      {0xFF09, 0xFF09},  // Tab
      {0xFE20, 0xFF09},  // ISO_Left_Tab: Shift+Tab is Tab
      {0xFF0D, 0xFF0D},  // Return
      {0xFF8D, 0xFF0D},  // KP_Enter
      {0xFF1B, 0xFF1B},  // Escape
      {0xFFBE, 0xFFBE},  // F1
      {0xFFC9, 0xFFC9},  // F12
      {0xFF51, 0xFF51},  // Left
      {0xFF52, 0xFF52},  // Up
      {0xFF53, 0xFF53},  // Right
      {0xFF54, 0xFF54},  // Down
      {0xFF50, 0xFF50},  // Home
      {0xFF57, 0xFF57},  // End
      {0xFF55, 0xFF55},  // Prior
      {0xFF56, 0xFF56},  // Next
      {0xFF63, 0xFF63},  // Insert
      {0xFFFF, 0xFFFF},  // Delete
      {0xFF9E, 0xFF63},  // KP_Insert (Num Lock off)
      {0xFF9F, 0xFFFF},  // KP_Delete
      {0xFF9D, 0xFF0B},  // KP_Begin: keypad 5 is Clear
      {0xFF95, 0xFF50},  // KP_Home
      {0xFFB0, 0xFFB0},  // KP_0 (Num Lock on)
      {0xFFB9, 0xFFB9},  // KP_9
      {0xFFAB, 0xFFAB},  // KP_Add
      {0xFFAF, 0xFFAF},  // KP_Divide
      {0xFFE1, 0xFFE1},  // Shift_L
      {0xFFE2, 0xFFE1},  // Shift_R goes out as Shift_L
      {0xFFE3, 0xFFE3},  // Control_L
      {0xFFE4, 0xFFE4},  // Control_R
      {0xFFE9, 0xFFE9},  // Alt_L
      {0xFFEA, 0xFFEA},  // Alt_R
      {0xFF13, 0xFF13},  // Pause
      {0xFFE5, 0xFFE5},  // Caps_Lock
      {0x0020, 0x0020},  // space
      {0xFF61, 0xFF61},  // Print
      {0xFF7F, 0xFF7F},  // Num_Lock
      {0xFF14, 0xFF14},  // Scroll_Lock
      {0xFFEC, 0xFFEC},  // Super_R
      {0xFF67, 0xFF67},  // Menu
      // The Korean and Japanese input-method keys.
      {0xFF31, 0xFF31},  // Hangul
      {0xFF34, 0xFF34},  // Hangul_Hanja
      {0xFF38, 0xFF36},  // Hangul_Jeonja: Junja
      {0xFF33, 0xFF37},  // Hangul_End: Final
      {0xFF23, 0xFF39},  // Henkan_Mode: Convert
      {0xFF22, 0xFF40},  // Muhenkan: NonConvert
      {0xFF30, 0xFF41},  // Eisu_toggle: ModeChange
  };
  for (const auto& c : cases) {
    session.wire.clear();
    Stroke(c.x, kLockMask);
    EXPECT_THAT(session.wire, ElementsAre(Down(c.sent), Up(c.sent))) << std::hex << c.x;
  }
}

TEST_F(KeyInputTest, KeysWithoutCharacterOrMappingSendNothing) {
  Stroke(0x1008FF13);  // XF86AudioRaiseVolume
  Stroke(0xFF20);      // Multi_key
  EXPECT_THAT(session.wire, IsEmpty());
}

// Caps Lock travels as the indicator; the letter goes out as if Caps Lock
// were off (X has already applied it to the keysym).
TEST_F(KeyInputTest, CapsLockSendsTheUnshiftedLetterWithIndicatorOne) {
  // With the lock bit set the case is turned back: 'A' 0x41 becomes 'a' 0x61, and 0xC9 becomes
  // 0xE9. With Shift as well, X reports 'a' and 'A' goes out. The '1' has no case and changes only
  // its indicator.
  Stroke('A', kLockMask);
  Stroke('a', kLockMask | kShiftMask);  // Shift cancels Caps Lock in X
  Stroke(0xC9, kLockMask);              // É with Caps Lock
  Stroke('a');
  Stroke('1', kLockMask);
  EXPECT_THAT(session.wire,
              ElementsAre(Down('a', 1), Up('a', 1), Down('A', 1), Up('A', 1), Down(0xE9, 1),
                          Up(0xE9, 1), Down('a', 2), Up('a', 2), Down('1', 1), Up('1', 1)));
}

TEST_F(KeyInputTest, CapsLockKeyHeldGivesIndicatorTwo) {
  // Pressed and not released. The lock bit still lowers the 'A', but the held key turns the
  // indicator from 1 into 2, so the state bit alone does not decide it.
  input.Key(Press(0xFFE5, kLockMask));
  session.wire.clear();
  input.Key(Press('A', kLockMask));
  EXPECT_THAT(session.wire, ElementsAre(Down('a', 2)));
}

TEST_F(KeyInputTest, DeadKeySendsItsKeysymThenThePlainCharacter) {
  Stroke(0xFE51);  // dead_acute
  // Sent as a plain 'e' and not merged into an accented letter: the dead key has already gone to
  // the host, which does the combining.
  Stroke('e');
  Stroke(0xFE52);  // dead_circumflex
  Stroke(0xFE50);  // dead_grave
  Stroke(0xFE53);  // dead_tilde
  EXPECT_THAT(session.wire, ElementsAre(Down(0xFE51, 2), Up(0xFE51, 2), Down('e', 2), Up('e', 2),
                                        Down(0xFE52, 2), Up(0xFE52, 2), Down(0xFE50, 2),
                                        Up(0xFE50, 2), Down(0xFE53, 2), Up(0xFE53, 2)));
}

TEST_F(KeyInputTest, OtherDeadKeysAreForwardedToo) {
  Stroke(0xFE57);  // dead_diaeresis
  Stroke('e');
  EXPECT_THAT(session.wire, ElementsAre(Down(0xFE57, 2), Up(0xFE57, 2), Down('e', 2), Up('e', 2)));
}

// AltGr+Q on a German layout: AltGr goes out as Alt_R and is lifted around
// the character, press and release alike.
TEST_F(KeyInputTest, AltGrCharacterIsWrappedInAltRReleaseAndRepress) {
  input.Key(Press(0xFE03));  // ISO_Level3_Shift
  // The Mod5 bit marks an AltGr character. Only the AltGr press was seen, so only Alt_R is lifted
  // and put back.
  input.Key(Press('@', kMod5Mask));
  input.Key(Release('@', kMod5Mask));
  input.Key(Release(0xFE03, kMod5Mask));
  EXPECT_THAT(session.wire, ElementsAre(Down(0xFFEA),                            //
                                        Up(0xFFEA), Down('@', 2), Down(0xFFEA),  //
                                        Up(0xFFEA), Up('@', 2), Down(0xFFEA),    //
                                        Up(0xFFEA)));
}

TEST_F(KeyInputTest, AltGrWithLeftCtrlAndAltHeldLiftsAllHeldInOrder) {
  input.Key(Press(0xFFE3));
  input.Key(Press(0xFFE9, kControlMask));
  input.Key(Press(0xFE03, kControlMask | kMod1Mask));
  // Drops the three modifier presses, leaving only what the character itself causes.
  session.wire.clear();
  input.Key(Press(0x20AC, kControlMask | kMod1Mask | kMod5Mask));  // EuroSign
  // The modifiers are lifted as Ctrl, Alt, AltGr and pressed again in the opposite order, so the
  // host ends with the same keys held as before.
  EXPECT_THAT(session.wire, ElementsAre(Up(0xFFE3), Up(0xFFE9), Up(0xFFEA), Down(0x20AC, 2),
                                        Down(0xFFEA), Down(0xFFE9), Down(0xFFE3)));
}

TEST_F(KeyInputTest, AltGrWithNothingKnownHeldLiftsAllButPressesNothingAgain) {
  input.Key(Press(0xB5, kMod5Mask));  // µ, AltGr pressed before the view had the focus
  // No modifier press was seen, so all three are lifted in case the host holds one. None is
  // pressed again, as only modifiers known to be held are restored.
  EXPECT_THAT(session.wire, ElementsAre(Up(0xFFE3), Up(0xFFE9), Up(0xFFEA), Down(0xB5, 2)));
}

TEST_F(KeyInputTest, ModifierReleasedElsewhereIsNotLiftedAgain) {
  input.Key(Press(0xFFE3));
  input.Key(Press(0xFE03, kControlMask));
  session.wire.clear();
  // Ctrl came up while another window had the keyboard: the state says so.
  input.Key(Press('@', kMod5Mask));
  // The control bit is missing from the state, so Ctrl no longer counts as held. Pressing it again
  // after the character would leave it down on the host.
  EXPECT_THAT(session.wire, ElementsAre(Up(0xFFEA), Down('@', 2), Down(0xFFEA)));
}

TEST_F(KeyInputTest, CtrlAltLetterWithoutAltGrIsNotWrapped) {
  input.Key(Press(0xFFE3));
  input.Key(Press(0xFFE9, kControlMask));
  session.wire.clear();
  // Ctrl and Alt without the Mod5 bit make a shortcut, not an AltGr character. Lifting them would
  // hand the host a bare 't'.
  input.Key(Press('t', kControlMask | kMod1Mask));
  EXPECT_THAT(session.wire, ElementsAre(Down('t', 2)));
}

TEST_F(KeyInputTest, CtrlShiftWTriggersNextMonitorAndSendsNothing) {
  input.Key(Press('W', kControlMask | kShiftMask, 25));
  // The release has to be swallowed too, or the host would see a key come up that never went down.
  input.Key(Release('W', kControlMask | kShiftMask, 25));
  EXPECT_THAT(session.wire, IsEmpty());
  EXPECT_THAT(session.frame.messages(),
              ElementsAre(RecordedMessage{platform::WM_COMMAND, 1855, 0, true}));
  // The same keycode as before, to show that the swallowed stroke leaves nothing behind that would
  // suppress a later one.
  Stroke('w', kControlMask, 25);  // Ctrl alone: an ordinary key
  EXPECT_THAT(session.wire, ElementsAre(Down('w', 2), Up('w', 2)));
}

// Ctrl+Shift+W is the key at W's place when the layout has no Latin
// letters, and the letter W itself when it has.  X keycodes of a pc105
// keyboard: 25 W, 26 E.
TEST_F(KeyInputTest, CtrlShiftWIsThePhysicalKeyUnderLayoutsWithoutLatinLetters) {
  const struct {
    const char* name;
    uint32_t keysym, keycode;
    bool acts;
  } cases[] = {
      {"Latin W", 'W', 25, true},
      {"Latin W without a keycode", 'W', 0, true},
      {"Cyrillic TSE on the W key", 0x6E3, 25, true},
      {"Cyrillic tse on the W key", 0x6C3, 25, true},
      {"Greek final sigma on the W key", 0x7F3, 25, true},
      {"Hangul J on the W key", 0xEB8, 25, true},
      {"W as a Unicode keysym", 0x1000057, 0, true},
      {"Cyrillic TSE on another key", 0x6E3, 26, false},
      {"AZERTY: Z on the W key", 'Z', 25, false},
      {"Dvorak: comma on the W key", ',', 25, false},
      {"Latin W on another key (AZERTY)", 'W', 52, true},
  };
  for (const auto& c : cases) {
    testing::FakeSession s;
    testing::FakeView v;
    SessionInput in{s, v};
    in.Key(Press(c.keysym, kControlMask | kShiftMask, c.keycode));
    in.Key(Release(c.keysym, kControlMask | kShiftMask, c.keycode));
    if (c.acts) {
      EXPECT_THAT(s.frame.messages(),
                  ElementsAre(RecordedMessage{platform::WM_COMMAND, 1855, 0, true}))
          << c.name;
      EXPECT_THAT(s.wire, IsEmpty()) << c.name;
    } else {
      EXPECT_THAT(s.frame.messages(), IsEmpty()) << c.name;
      EXPECT_EQ(s.wire.size(), 2u) << c.name;
    }
  }
}

// The host key (Right Ctrl unless the options name another) with a second
// key acts in the viewer and the host sees none of the combination's keys.
// X keycodes of a pc105 keyboard: 105 Control_R, 41 F, 42 G, 58 M, 54 C,
// 78 Scroll_Lock.
TEST_F(KeyInputTest, HostKeyCombinationsActLocallyAndAloneTheHostKeyReachesTheHost) {
  constexpr uint32_t kCtrl = kControlMask;
  const KeyStroke hostDown = Press(0xFFE4, 0, 105), hostUp = Release(0xFFE4, kCtrl, 105);
  const KeyStroke fDown = Press('f', kCtrl, 41), fUp = Release('f', kCtrl, 41);
  const RecordedMessage fullScreen{platform::WM_COMMAND, 1618, 0, true};
  const struct {
    const char* name;
    std::vector<KeyStroke> strokes;
    std::vector<Bytes> wire;
    std::vector<RecordedMessage> messages;
    int menus = 0;
    bool grabbed = true;
    uint32_t hostKey = 0xFFE4;
  } cases[] = {
      {"alone: to the host as itself", {hostDown, hostUp}, {Down(0xFFE4), Up(0xFFE4)}, {}},
      {"alone, held until it repeats",
       {hostDown, KeyStroke{true, true, 0xFFE4, 105, kCtrl},
        KeyStroke{true, true, 0xFFE4, 105, kCtrl}, hostUp},
       {Down(0xFFE4), Up(0xFFE4)},
       {}},
      {"F: full screen", {hostDown, fDown, fUp, hostUp}, {}, {fullScreen}},
      {"F let go after the host key",
       {hostDown, fDown, hostUp, Release('f', 0, 41)},
       {},
       {fullScreen}},
      {"F repeating while held acts once",
       {hostDown, fDown, KeyStroke{true, true, 'f', 41, kCtrl}, fUp, hostUp},
       {},
       {fullScreen}},
      {"F under a Cyrillic layout (Cyrillic a)",
       {hostDown, Press(0x6C1, kCtrl, 41), Release(0x6C1, kCtrl, 41), hostUp},
       {},
       {fullScreen}},
      {"M: the session menu",
       {hostDown, Press('m', kCtrl, 58), Release('m', kCtrl, 58), hostUp},
       {},
       {},
       1},
      {"G: lets go of the keyboard grab",
       {hostDown, Press('g', kCtrl, 42), Release('g', kCtrl, 42), hostUp},
       {},
       {},
       0,
       false},
      {"G twice in one hold: takes it again",
       {hostDown, Press('g', kCtrl, 42), Release('g', kCtrl, 42), Press('g', kCtrl, 42),
        Release('g', kCtrl, 42), hostUp},
       {},
       {},
       0,
       true},
      {"F then M in one hold",
       {hostDown, fDown, fUp, Press('m', kCtrl, 58), Release('m', kCtrl, 58), hostUp},
       {},
       {fullScreen},
       1},
      {"another key: the host's Ctrl+C, host key first",
       {hostDown, Press('c', kCtrl, 54), Release('c', kCtrl, 54), hostUp},
       {Down(0xFFE4), Down('c', 2), Up('c', 2), Up(0xFFE4)},
       {}},
      {"F after another key: the host's too",
       {hostDown, Press('c', kCtrl, 54), Release('c', kCtrl, 54), fDown, fUp, hostUp},
       {Down(0xFFE4), Down('c', 2), Up('c', 2), Down('f', 2), Up('f', 2), Up(0xFFE4)},
       {}},
      {"a key let go of while the host key is held: the host's, in order",
       {Press('c', 0, 54), hostDown, Release('c', kCtrl, 54), fDown, fUp, hostUp},
       {Down('c', 2), Down(0xFFE4), Up('c', 2), Down('f', 2), Up('f', 2), Up(0xFFE4)},
       {}},
      {"a key held before the combination is let go of after it",
       {Press('c', 0, 54), hostDown, fDown, fUp, hostUp, Release('c', 0, 54)},
       {Down('c', 2), Up('c', 2)},
       {fullScreen}},
      {"the host key the options name",
       {Press(0xFF14, 0, 78), Press('f', 0, 41), Release('f', 0, 41), Release(0xFF14, 0, 78)},
       {},
       {fullScreen},
       0,
       true,
       0xFF14},
      {"Right Ctrl is an ordinary key then",
       {hostDown, fDown, fUp, hostUp},
       {Down(0xFFE4), Down('f', 2), Up('f', 2), Up(0xFFE4)},
       {},
       0,
       true,
       0xFF14},
  };
  for (const auto& c : cases) {
    testing::FakeSession s;
    testing::FakeView v;
    s.options.hostKey = c.hostKey;
    SessionInput in{s, v};
    in.FocusIn();
    for (const auto& k : c.strokes) in.Key(k);
    EXPECT_EQ(s.wire, c.wire) << c.name;
    EXPECT_EQ(s.frame.messages(), c.messages) << c.name;
    EXPECT_EQ(v.sessionMenus, c.menus) << c.name;
    EXPECT_EQ(v.grabbed, c.grabbed) << c.name;
    EXPECT_EQ(in.keys().keyboardGrabbed(), c.grabbed) << c.name;
  }
}

// The grab is the active window's: let go of while another window is active,
// taken again when the viewer is.  Let go of with the host key, it stays so
// across focus changes until the host key takes it again.
TEST_F(KeyInputTest, TheGrabFollowsTheActiveWindowUnlessTheHostKeyLetGoOfIt) {
  auto hostKeyG = [&] {
    input.Key(Press(0xFFE4, 0, 105));
    input.Key(Press('g', kControlMask, 42));
    input.Key(Release('g', kControlMask, 42));
    input.Key(Release(0xFFE4, kControlMask, 105));
  };
  input.FocusIn();
  EXPECT_TRUE(view.grabbed);
  input.FocusOut();
  EXPECT_FALSE(view.grabbed);
  input.FocusIn();
  EXPECT_TRUE(view.grabbed);
  hostKeyG();
  EXPECT_FALSE(view.grabbed);
  input.FocusOut();
  input.FocusIn();
  EXPECT_FALSE(view.grabbed) << "the technician's choice outlasts the focus change";
  EXPECT_FALSE(input.keys().keyboardGrabbed());
  hostKeyG();
  EXPECT_TRUE(view.grabbed);
  input.FocusOut();
  input.FocusIn();
  EXPECT_TRUE(view.grabbed);
  // A host key press not yet sent when the focus goes is never sent: its
  // release comes to another window.
  session.wire.clear();
  input.Key(Press(0xFFE4, 0, 105));
  input.FocusOut();
  input.FocusIn();
  Stroke('f', 0, 41);
  EXPECT_THAT(session.wire, ElementsAre(Up(0xFFE9), Up(0xFFE3), Up(0xFFE1), Up(0xFFEA), Up(0xFFE4),
                                        Up(0xFFE2), Down('f', 2), Up('f', 2)));
}

TEST_F(KeyInputTest, LeftWindowsKeyWithoutGrabSendsCtrlEscCommandOncePerPress) {
  // Set before FocusIn, which is where the grab is attempted.
  view.grabWorks = false;
  input.FocusIn();
  Stroke(0xFFEB);
  EXPECT_THAT(session.wire, IsEmpty());
  // A press and a release went in, yet there is one command: the release adds nothing.
  EXPECT_THAT(session.frame.messages(),
              ElementsAre(RecordedMessage{platform::WM_COMMAND, 1616, 0, true}));
}

// The Ctrl+Esc the Windows key stands for is key events too: none before the
// session runs.
TEST_F(KeyInputTest, LeftWindowsKeyWithoutGrabWaitsForTheSessionToRun) {
  session.running = false;
  view.grabWorks = false;
  input.FocusIn();
  Stroke(0xFFEB);
  EXPECT_THAT(session.wire, IsEmpty());
  EXPECT_THAT(session.frame.messages(), IsEmpty());
}

TEST_F(KeyInputTest, WindowsAndMenuKeysUnderTheGrabGoToTheHost) {
  input.FocusIn();
  ASSERT_TRUE(view.grabbed);
  Stroke(0xFFEB);
  Stroke(0xFFEC);
  Stroke(0xFF67);
  EXPECT_THAT(session.wire, ElementsAre(Down(0xFFEB), Up(0xFFEB), Down(0xFFEC), Up(0xFFEC),
                                        Down(0xFF67), Up(0xFF67)));
  EXPECT_THAT(session.frame.messages(), IsEmpty());
}

TEST_F(KeyInputTest, AltTabUnderTheGrabReachesTheHostWithItsRelease) {
  input.FocusIn();
  input.Key(Press(0xFFE9));
  Stroke(0xFF09, kMod1Mask);
  // Alt is still held at the end, so its release is absent while that of Tab is there.
  EXPECT_THAT(session.wire, ElementsAre(Down(0xFFE9), Down(0xFF09), Up(0xFF09)));
}

TEST_F(KeyInputTest, MenuCombinations) {
  input.keys().SendCtrlEsc();
  // Ctrl comes up before Escape here, whereas Ctrl+Alt+Del below releases its keys in the reverse
  // of the order pressed.
  EXPECT_THAT(session.wire, ElementsAre(Down(0xFFE3), Down(0xFF1B), Up(0xFFE3), Up(0xFF1B)));
  session.wire.clear();
  input.keys().SendCtrlAltDel();
  EXPECT_THAT(session.wire, ElementsAre(Down(0xFFE3), Down(0xFFE9), Down(0xFFFF), Up(0xFFFF),
                                        Up(0xFFE9), Up(0xFFE3)));
}

TEST_F(KeyInputTest, FocusLossReleasesSixModifiersAndTheGrab) {
  input.FocusIn();
  input.FocusOut();
  EXPECT_FALSE(view.grabbed);
  // The releases go out although no modifier was pressed, so the host is left with none down
  // whatever was missed. Shift_R appears as 0xFFE2 here, while a stroke of that key is sent as
  // Shift_L.
  EXPECT_THAT(session.wire,
              ElementsAre(Up(0xFFE9), Up(0xFFE3), Up(0xFFE1), Up(0xFFEA), Up(0xFFE4), Up(0xFFE2)));
}

TEST_F(KeyInputTest, FocusLossWhileNotRunningSendsNothing) {
  session.running = false;
  input.FocusOut();
  EXPECT_THAT(session.wire, IsEmpty());
}

TEST_F(KeyInputTest, EscapeLeavesPointerTraceInsteadOfReachingTheHost) {
  // While the trace is on, Escape turns into a command to the frame. The input does not end the
  // trace itself, which is why the test toggles it again below before Escape can reach the host.
  input.pointer().TogglePointerTrace();
  input.Key(Press(0xFF1B, 0, 9));
  input.Key(Release(0xFF1B, 0, 9));
  EXPECT_THAT(session.wire, IsEmpty());
  EXPECT_THAT(session.frame.messages(),
              ElementsAre(RecordedMessage{platform::WM_SYSCOMMAND, 1691, 0, true}));
  input.pointer().TogglePointerTrace();  // what the frame does with 1691
  session.wire.clear();
  Stroke(0xFF1B, 0, 9);
  EXPECT_THAT(session.wire, ElementsAre(Down(0xFF1B), Up(0xFF1B)));
}

TEST_F(KeyInputTest, AutoRepeatSendsFurtherPressesOnly) {
  input.Key(Press('x'));
  // X reports a held key as pairs of release and press. The release marked as a repeat is dropped,
  // so the host sees the key stay down.
  input.Key(KeyStroke{false, true, 'x', 0, 0});
  input.Key(KeyStroke{true, true, 'x', 0, 0});
  input.Key(Release('x'));
  EXPECT_THAT(session.wire, ElementsAre(Down('x', 2), Down('x', 2), Up('x', 2)));
}

// A release repeats the keysym its key's press sent, whatever X reports for
// the key at release time; the host would otherwise keep the pressed one down.
TEST_F(KeyInputTest, ReleaseSendsTheKeysymOfItsPress) {
  // X keycodes of a pc105 layout: 50 Shift_L, 43 h, 10 1, 87 KP_1, 24 q, 108 AltGr.
  const struct {
    const char* name;
    // What a press sent is remembered by keycode. In the first row key 43 sent 'H'; its release is
    // reported as 'h' because Shift is already up, but 'H' is what gets released. The caps
    // indicator is kept likewise: 'A' under Caps Lock sent 'a' with 1, and the release repeats the
    // 1 although the lock bit is gone.
    std::vector<KeyStroke> strokes;
    std::vector<Bytes> wire;
  } cases[] = {
      {"H with Shift let go first",
       {Press(0xFFE1, 0, 50), Press('H', kShiftMask, 43), Release(0xFFE1, kShiftMask, 50),
        Release('h', 0, 43)},
       {Down(0xFFE1), Down('H', 2), Up(0xFFE1), Up('H', 2)}},
      {"! with Shift let go first",
       {Press(0xFFE1, 0, 50), Press('!', kShiftMask, 10), Release(0xFFE1, kShiftMask, 50),
        Release('1', 0, 10)},
       {Down(0xFFE1), Down('!', 2), Up(0xFFE1), Up('!', 2)}},
      {"Shift pressed while the letter is down",
       {Press('h', 0, 43), Press(0xFFE1, 0, 50), Release('H', kShiftMask, 43),
        Release(0xFFE1, kShiftMask, 50)},
       {Down('h', 2), Down(0xFFE1), Up('h', 2), Up(0xFFE1)}},
      {"keypad digit released after Num Lock went off",
       {Press(0xFFB1, 0x10, 87), Release(0xFF9C, 0, 87)},
       {Down(0xFFB1), Up(0xFFB1)}},
      {"Caps Lock indicator of the press",
       {Press('A', kLockMask, 38), Release('a', 0, 38)},
       {Down('a', 1), Up('a', 1)}},
      {"AltGr character released after AltGr",
       {Press(0xFE03, 0, 108), Press('@', kMod5Mask, 24), Release(0xFE03, kMod5Mask, 108),
        Release('q', 0, 24)},
       {Down(0xFFEA), Up(0xFFEA), Down('@', 2), Down(0xFFEA), Up(0xFFEA), Up('@', 2)}},
      {"held key repeating as another symbol lets go of the first",
       {Press('h', 0, 43), Press(0xFFE1, 0, 50), KeyStroke{true, true, 'H', 43, kShiftMask},
        KeyStroke{true, true, 'H', 43, kShiftMask}, Release('H', kShiftMask, 43)},
       {Down('h', 2), Down(0xFFE1), Up('h', 2), Down('H', 2), Down('H', 2), Up('H', 2)}},
      {"press that sent nothing releases nothing",
       {Press(0x1008FF13, 0, 123), Release('x', 0, 123)},
       {}},
      {"release without a press seen goes out as reported", {Release('x', 0, 53)}, {Up('x', 2)}},
  };
  // New fakes and a new input for each row, since some rows end with a key still held: the
  // repeating one never releases Shift. In that row the first repeat finds 'h' stored for key 43
  // and releases it before pressing 'H'; the second finds 'H' and only presses.
  for (const auto& c : cases) {
    testing::FakeSession s;
    testing::FakeView v;
    SessionInput in{s, v};
    for (const auto& k : c.strokes) in.Key(k);
    EXPECT_EQ(s.wire, c.wire) << c.name;
  }
}

// Each flag stops KeyEvents; only a running session handles key messages.
TEST_F(KeyInputTest, SuppressionFlags) {
  const struct {
    const char* name;
    void (*set)(testing::FakeSession&);
    bool menuToo;  // the menu commands do not depend on the running state
  } cases[] = {
      {"sessionRestore", [](testing::FakeSession& s) { s.sessionRestore = true; }, true},
      {"inputBlocked", [](testing::FakeSession& s) { s.inputBlocked = true; }, true},
      {"controlOff", [](testing::FakeSession& s) { s.controlOff = true; }, true},
      {"serverCaps bit 0 clear", [](testing::FakeSession& s) { s.serverCaps = 0x02; }, true},
      {"not running", [](testing::FakeSession& s) { s.running = false; }, false},
  };
  for (const auto& c : cases) {
    testing::FakeSession s;
    testing::FakeView v;
    SessionInput in{s, v};
    c.set(s);
    // Under the keyboard grab, the Windows and Application keys too.
    in.FocusIn();
    ASSERT_TRUE(v.grabbed);
    in.Key(Press('a'));
    in.Key(Press(0xFF0D));
    for (uint32_t sym : {0xFFEBu, 0xFFECu, 0xFF67u}) {
      in.Key(Press(sym));
      in.Key(Release(sym));
    }
    if (c.menuToo) in.keys().SendCtrlAltDel();
    in.FocusOut();
    EXPECT_THAT(s.wire, IsEmpty()) << c.name;
  }
}

TEST_F(KeyInputTest, WriteFailureClosesTheSessionWithoutAsking) {
  session.failWrites = true;
  // The session's write throws here, and Key has to catch it: the failure reaches the frame as a
  // close message, and no exception leaves the call.
  input.Key(Press('a'));
  EXPECT_THAT(session.frame.messages(),
              ElementsAre(RecordedMessage{platform::WM_CLOSE, 1, 0, false}));
}

}  // namespace
}  // namespace zarvik::ui
