/*
 * Feeds mouse moves, buttons, wheel notches and timer ticks into SessionInput and compares the raw
 * messages that reach the fake session's wire. Positions enter in view pixels and leave as remote
 * pixels, after the scroll offset and scale in the fake view's geometry are applied. FakeSession
 * holds the options and records messages and cursor positions, while FakeView supplies geometry
 * and focus and records timers, capture and selections. Options and view state must be set before
 * the input call they are meant to affect. The same entry points are run under normal control,
 * button emulation, area picking, pointer trace and drawing mode.
 */
#include "zarvik/ui/pointer_input.h"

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

// Expected values come from the protocol builder itself, so PointerEventBytes has to pin the
// literal layout once for the other tests to mean anything.
Bytes Ptr(uint8_t mask, int x, int y) { return protocol::BuildPointerEvent(mask, x, y); }

class PointerInputTest : public ::testing::Test {
 protected:
  // With emulation on, a lone left or right press is held back. Turning it off lets the plain
  // tests see each press at once.
  PointerInputTest() { session.options.emulate3Buttons = false; }

  testing::FakeSession session;
  testing::FakeView view;
  // Built from references to the two fakes, so it has to stay declared after them.
  SessionInput input{session, view};
};

TEST_F(PointerInputTest, PointerEventBytes) {
  input.Move(0x123, 0x45, 0);
  ASSERT_EQ(session.wire.size(), 1u);
  // Type 5, then the button mask, then x and y as two bytes each, high byte first: 0x123 becomes
  // 01 23.
  EXPECT_EQ(session.wire[0], (Bytes{5, 0, 0x01, 0x23, 0x00, 0x45}));
}

TEST_F(PointerInputTest, WheelNotchIsPressAndRelease) {
  input.Wheel(120, 10, 11, 0);
  input.Wheel(-120, 10, 11, 0);
  // A notch has no message of its own: up is a press of bit 8, down a press of bit 16, each
  // followed at once by its release.
  EXPECT_THAT(session.wire,
              ElementsAre(Ptr(8, 10, 11), Ptr(0, 10, 11), Ptr(16, 10, 11), Ptr(0, 10, 11)));
}

TEST_F(PointerInputTest, WheelStepKeepsHeldButtonsDown) {
  input.ButtonDown(MouseButton::Left, 10, 11, MK_LBUTTON);
  input.Wheel(120, 10, 11, MK_LBUTTON);
  // The wheel bit is added to the held left button (1 + 8 = 9), and the release returns to 1, not
  // 0, so a drag survives scrolling.
  EXPECT_THAT(session.wire, ElementsAre(Ptr(1, 10, 11), Ptr(9, 10, 11), Ptr(1, 10, 11)));
}

TEST_F(PointerInputTest, WheelOutsideTheVisibleAreaIsDropped) {
  input.Wheel(120, 640, 5, 0);  // over the vertical scroll bar
  input.Wheel(120, 5, -1, 0);
  EXPECT_THAT(session.wire, IsEmpty());
}

TEST_F(PointerInputTest, CoordinatesFollowScrollAndScale) {
  // Scroll offsets x and y, then divisor and multiplier for x, the same pair for y, then the view
  // size. View point 5,5 becomes (5 + 10) * 2 = 30 and (5 + 20) * 2 = 50.
  view.geometry = {10, 20, 1, 2, 1, 2, 320, 240};
  input.ButtonDown(MouseButton::Left, 5, 5, MK_LBUTTON);
  EXPECT_THAT(session.wire, ElementsAre(Ptr(1, 30, 50)));
  EXPECT_THAT(session.cursor, ElementsAre(std::make_pair(30, 50)));
}

TEST_F(PointerInputTest, ConversionUsesIntegerDivisionPerAxis) {
  const InputGeometry g{3, 0, 3, 2, 135, 128, 100, 100};
  EXPECT_EQ(ViewToRemoteX(g, 4), 4);     // 7 * 2 / 3
  EXPECT_EQ(ViewToRemoteY(g, 100), 94);  // 100 * 128 / 135
  // A zero divisor on x and a zero multiplier on y both fall back to the unscaled position, which
  // also avoids dividing by zero.
  const InputGeometry broken{0, 0, 0, 1, 1, 0, 10, 10};
  EXPECT_EQ(ViewToRemoteX(broken, 7), 7);
  EXPECT_EQ(ViewToRemoteY(broken, 7), 7);
}

TEST_F(PointerInputTest, NegativePositionsGoOutAsZero) {
  // Only the negative axis is raised to 0; y keeps its value.
  input.Move(-5, 7, 0);
  EXPECT_THAT(session.wire, ElementsAre(Ptr(0, 0, 7)));
}

TEST_F(PointerInputTest, ButtonMappingAndSwap) {
  input.ButtonDown(MouseButton::Right, 1, 1, MK_RBUTTON);
  input.ButtonDown(MouseButton::Middle, 1, 1, MK_RBUTTON | MK_MBUTTON);
  input.ButtonUp(MouseButton::Right, 1, 1, MK_MBUTTON);
  input.ButtonUp(MouseButton::Middle, 1, 1, 0);
  session.options.swapMouseButtons = true;
  // Swapping exchanges the middle and right bits: right now sends 2 instead of 4, and both
  // together still give 6. Shift and Control add nothing to the mask.
  input.ButtonDown(MouseButton::Right, 2, 2, MK_RBUTTON | MK_SHIFT | MK_CONTROL);
  input.ButtonDown(MouseButton::Middle, 2, 2, MK_RBUTTON | MK_MBUTTON);
  EXPECT_THAT(session.wire, ElementsAre(Ptr(4, 1, 1), Ptr(6, 1, 1), Ptr(2, 1, 1), Ptr(0, 1, 1),
                                        Ptr(2, 2, 2), Ptr(6, 2, 2)));
}

TEST_F(PointerInputTest, RepeatedMoveIsDropped) {
  input.Move(3, 4, 0);
  input.Move(3, 4, 0);
  // Same position as the last move, but the mask changed from 0 to 1, so it must go out. The next
  // move repeats both position and mask and is dropped.
  input.ButtonDown(MouseButton::Left, 3, 4, MK_LBUTTON);
  input.Move(3, 4, MK_LBUTTON);
  input.Move(3, 5, MK_LBUTTON);
  EXPECT_THAT(session.wire, ElementsAre(Ptr(0, 3, 4), Ptr(1, 3, 4), Ptr(1, 3, 5)));
}

// ---- three-button emulation

class EmulationTest : public PointerInputTest {
 protected:
  // Runs after the base constructor, which switched the option off.
  EmulationTest() { session.options.emulate3Buttons = true; }
};

TEST_F(EmulationTest, LeftThenRightCloseByIsAMiddlePress) {
  input.ButtonDown(MouseButton::Left, 100, 100, MK_LBUTTON);
  EXPECT_THAT(session.wire, IsEmpty());
  EXPECT_EQ(view.timers[kEmulate3Timer], 100u);
  // Four pixels away on each axis still counts as close; SecondButtonFarAwaySendsBothPresses shows
  // that five does not. The pair goes out as middle (2) at the second position.
  input.ButtonDown(MouseButton::Right, 104, 96, MK_LBUTTON | MK_RBUTTON);
  EXPECT_FALSE(view.timers.count(kEmulate3Timer));
  // Releasing one of the two buttons must not turn the middle press into a right press, so the
  // mask stays 2 until both are up.
  input.ButtonUp(MouseButton::Left, 104, 96, MK_RBUTTON);
  input.ButtonUp(MouseButton::Right, 104, 96, 0);
  EXPECT_THAT(session.wire, ElementsAre(Ptr(2, 104, 96), Ptr(2, 104, 96), Ptr(0, 104, 96)));
  EXPECT_FALSE(input.Timer(kEmulate3Timer + 1));
}

TEST_F(EmulationTest, ClickWithinTheTimeoutSendsPressAndReleaseAfterTheRelease) {
  input.ButtonDown(MouseButton::Left, 50, 60, MK_LBUTTON);
  EXPECT_THAT(session.wire, IsEmpty());
  // The release arrives while the press is still held, so the press is sent first and its timer
  // cancelled. Otherwise a quick click would be lost or arrive without its press.
  input.ButtonUp(MouseButton::Left, 50, 60, 0);
  EXPECT_THAT(session.wire, ElementsAre(Ptr(1, 50, 60), Ptr(0, 50, 60)));
  EXPECT_TRUE(view.timers.empty());
}

TEST_F(EmulationTest, SecondButtonFarAwaySendsBothPresses) {
  input.ButtonDown(MouseButton::Left, 100, 100, MK_LBUTTON);
  input.ButtonDown(MouseButton::Right, 105, 100, MK_LBUTTON | MK_RBUTTON);
  // The held press goes out first, at its own position, and only then the second one with both
  // bits, 1 + 4 = 5.
  EXPECT_THAT(session.wire, ElementsAre(Ptr(1, 100, 100), Ptr(5, 105, 100)));
}

TEST_F(EmulationTest, TimerSendsTheHeldPress) {
  input.ButtonDown(MouseButton::Right, 7, 8, MK_RBUTTON);
  // True means the timer id was recognised; LeftThenRightCloseByIsAMiddlePress checks that another
  // id gives false. The timer is removed too, so the press is sent once.
  EXPECT_TRUE(input.Timer(kEmulate3Timer));
  EXPECT_THAT(session.wire, ElementsAre(Ptr(4, 7, 8)));
  EXPECT_TRUE(view.timers.empty());
  input.ButtonUp(MouseButton::Right, 7, 8, 0);
  EXPECT_THAT(session.wire, ElementsAre(Ptr(4, 7, 8), Ptr(0, 7, 8)));
}

TEST_F(EmulationTest, SmallMoveWhileWaitingKeepsTheHold) {
  input.ButtonDown(MouseButton::Left, 100, 100, MK_LBUTTON);
  input.Move(102, 101, MK_LBUTTON);
  EXPECT_THAT(session.wire, IsEmpty());
  // Ten pixels from the press ends the wait. The press is sent at 100,100 where it happened, so
  // the remote drag starts in the right place.
  input.Move(110, 101, MK_LBUTTON);
  EXPECT_THAT(session.wire, ElementsAre(Ptr(1, 100, 100), Ptr(1, 110, 101)));
}

TEST_F(EmulationTest, TimerFailureClosesTheSession) {
  // Without a timer a held press might never be sent, so the failure ends the session instead of
  // swallowing the click.
  view.timersFail = true;
  input.ButtonDown(MouseButton::Left, 1, 2, MK_LBUTTON);
  EXPECT_THAT(session.frame.messages(),
              ElementsAre(RecordedMessage{platform::WM_CLOSE, 1, 0, false}));
}

// ---- area selection and pointer trace

TEST_F(PointerInputTest, PointPickSendsThePointOnRelease) {
  view.geometry = {10, 20, 1, 2, 1, 2, 320, 240};
  input.pointer().StartPointPick();
  EXPECT_EQ(input.pointer().areaKind(), 1);
  input.Move(5, 5, 0);
  input.ButtonDown(MouseButton::Left, 5, 6, MK_LBUTTON);
  EXPECT_THAT(session.wire, IsEmpty());
  // The release position is what gets sent, not the press at 5,6. Kind 1 fills only the top and
  // left fields and leaves bottom and right at 0.
  input.ButtonUp(MouseButton::Left, 300, 7, 0);
  // top = (7 + 20) * 2, left = (300 + 10) * 2, little-endian
  EXPECT_THAT(session.wire, ElementsAre(Bytes{12, 1, 54, 0, 0, 0, 0x6C, 0x02, 0, 0}));
  EXPECT_FALSE(input.pointer().pointPick());
  input.Move(6, 6, 0);  // back to normal control
  EXPECT_EQ(session.wire.size(), 2u);
}

TEST_F(PointerInputTest, RectanglePickIsClippedToTheViewAndAvoidsZeroEdges) {
  view.geometry = {10, 20, 1, 2, 1, 2, 200, 100};
  input.pointer().StartRectanglePick();
  input.ButtonDown(MouseButton::Left, 50, 40, MK_LBUTTON);
  EXPECT_TRUE(view.captured);
  // Both coordinates lie outside the 200 x 100 view, so the drag is clipped to x = 0 and y = 100.
  // The drawn rectangle keeps the left edge 0; only the sent one has it raised to 1, before
  // scaling.
  input.Move(-10, 500, MK_LBUTTON);
  EXPECT_EQ(view.selections.back(), (ViewRect{0, 40, 50, 100}));
  input.ButtonUp(MouseButton::Left, -10, 500, 0);
  EXPECT_FALSE(view.captured);
  EXPECT_FALSE(input.pointer().rectanglePick());
  EXPECT_TRUE(view.selections.back().empty());
  // top (40+20)*2 = 120, bottom (100+20)*2 = 240, left (1+10)*2 = 22, right (50+10)*2 = 120
  EXPECT_THAT(session.wire, ElementsAre(Bytes{12, 2, 120, 0, 240, 0, 22, 0, 120, 0}));
}

TEST_F(PointerInputTest, RectanglePickTopZeroBecomesOne) {
  input.pointer().StartRectanglePick();
  input.ButtonDown(MouseButton::Left, 30, 0, MK_LBUTTON);
  input.ButtonUp(MouseButton::Left, 40, 10, 0);
  EXPECT_THAT(session.wire, ElementsAre(Bytes{12, 2, 1, 0, 10, 0, 30, 0, 40, 0}));
}

TEST_F(PointerInputTest, RectanglePickClickWithoutAreaKeepsPicking) {
  input.pointer().StartRectanglePick();
  input.ButtonDown(MouseButton::Left, 30, 30, MK_LBUTTON);
  // Start and end coincide, so there is nothing to send. Capture is given back, but the mode stays
  // on for another try.
  input.ButtonUp(MouseButton::Left, 30, 30, 0);
  EXPECT_THAT(session.wire, IsEmpty());
  EXPECT_TRUE(input.pointer().rectanglePick());
  EXPECT_FALSE(view.captured);
}

TEST_F(PointerInputTest, WholeScreenLeavesPickingAndSendsKindZero) {
  input.pointer().StartRectanglePick();
  input.ButtonDown(MouseButton::Left, 30, 30, MK_LBUTTON);
  // Called in the middle of a drag, so it has to drop the capture and the picking mode as well as
  // send the request.
  input.pointer().SelectWholeScreen();
  EXPECT_FALSE(view.captured);
  EXPECT_FALSE(input.pointer().rectanglePick());
  EXPECT_EQ(input.pointer().areaKind(), 0);
  EXPECT_THAT(session.wire, ElementsAre(Bytes{12, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(PointerInputTest, PointerTraceStates) {
  view.geometry = {10, 20, 1, 2, 1, 2, 320, 240};
  EXPECT_TRUE(input.pointer().TogglePointerTrace());
  input.Move(1, 1, 0);  // no button: nothing
  input.ButtonDown(MouseButton::Left, 5, 5, MK_LBUTTON);
  input.Move(6, 5, MK_LBUTTON);
  input.Move(7, 5, MK_LBUTTON | MK_SHIFT);                              // not left alone: nothing
  input.ButtonDown(MouseButton::Right, 7, 5, MK_LBUTTON | MK_RBUTTON);  // nothing
  input.ButtonUp(MouseButton::Left, 8, 5, 0);
  input.Wheel(120, 8, 5, 0);  // nothing
  // Switching the trace off sends a closing state 2 at 0,0, even though the button release already
  // sent one at its own position.
  EXPECT_FALSE(input.pointer().TogglePointerTrace());
  EXPECT_THAT(session.wire, ElementsAre(Bytes{34, 0, 30, 0, 50, 0, 0, 0},  //
                                        Bytes{34, 1, 32, 0, 50, 0, 0, 0},  //
                                        Bytes{34, 2, 36, 0, 50, 0, 0, 0},  //
                                        Bytes{34, 2, 0, 0, 0, 0, 0, 0}));
}

// Counts the messages offered to it. With `on` true, it claims each one and nothing further down
// sees it.
class FakeDrawing : public DrawingInput {
 public:
  bool Mouse(PointerMessage, int, int, KeyFlags) override {
    ++seen;
    return on;
  }
  bool on = true;
  int seen = 0;
};

TEST_F(PointerInputTest, DrawingModeTakesMessagesBeforeTheTrace) {
  FakeDrawing drawing;
  input.pointer().SetDrawing(&drawing);
  input.pointer().TogglePointerTrace();
  input.ButtonDown(MouseButton::Left, 5, 5, MK_LBUTTON);
  EXPECT_EQ(drawing.seen, 1);
  EXPECT_THAT(session.wire, IsEmpty());
}

// ---- normal control: focus, full screen, auto-scroll

TEST_F(PointerInputTest, SuppressionFlagsStopEventsButMoveTheCursor) {
  const struct {
    const char* name;
    void (*set)(testing::FakeSession&);
  } cases[] = {
      {"sessionRestore", [](testing::FakeSession& s) { s.sessionRestore = true; }},
      {"inputBlocked", [](testing::FakeSession& s) { s.inputBlocked = true; }},
      {"controlOff", [](testing::FakeSession& s) { s.controlOff = true; }},
      {"serverCaps bit 0 clear", [](testing::FakeSession& s) { s.serverCaps = 0x02; }},
  };
  for (const auto& c : cases) {
    // Fresh fakes for each case, so a flag set by one cannot hide a failure in the next.
    testing::FakeSession s;
    testing::FakeView v;
    s.options.emulate3Buttons = false;
    SessionInput in{s, v};
    c.set(s);
    in.Move(9, 8, 0);
    in.Wheel(120, 9, 8, 0);
    EXPECT_THAT(s.wire, IsEmpty()) << c.name;
    // One cursor update for the move and two for the wheel's press and release.
    EXPECT_EQ(s.cursor.size(), 3u) << c.name;
  }
}

TEST_F(PointerInputTest, NotRunningOrUnfocusedDropsEverything) {
  session.running = false;
  input.Move(1, 1, 0);
  session.running = true;
  view.focused = false;
  input.ButtonDown(MouseButton::Left, 1, 1, MK_LBUTTON);
  EXPECT_THAT(session.wire, IsEmpty());
  EXPECT_THAT(session.cursor, IsEmpty());
  EXPECT_EQ(view.focusTaken, 0);
  view.focused = true;
  input.Move(2, 2, 0);
  // Focus is taken only by input that is accepted; the two dropped calls above left the count at
  // 0.
  EXPECT_EQ(view.focusTaken, 1);
}

TEST_F(PointerInputTest, FullScreenCornerOpensTheMenuAndEdgeScrollSwallowsTheEvent) {
  session.options.fullScreen = true;
  input.Move(29, 14, 0);
  EXPECT_EQ(view.menus, 1);
  // One pixel right of the corner area, so the menu count stays at 1. Opening the menu did not
  // stop the earlier move from being sent.
  input.Move(30, 14, 0);
  EXPECT_EQ(view.menus, 1);
  view.edgeScrolls = true;
  input.Move(2, 200, 0);
  EXPECT_THAT(session.wire, ElementsAre(Ptr(0, 29, 14), Ptr(0, 30, 14)));
  session.options.fullScreen = false;
  input.Move(3, 200, 0);
  // The three full-screen moves each asked the view about edge scrolling; the windowed one did
  // not.
  EXPECT_EQ(view.edgeChecks.size(), 3u);
}

TEST_F(PointerInputTest, AutoScrollZoneIsHandedToTheView) {
  session.options.autoScroll = true;
  input.Move(320, 240, 0);
  input.Move(64, 48, 0);  // exactly a tenth: left and top edge
  input.Move(700, 10, 0);
  EXPECT_THAT(view.zones, ElementsAre(kZoneMiddle, kZoneTopLeft, kZoneOutside));
  EXPECT_EQ(input.pointer().autoScrollZone(), kZoneOutside);
}

// Edges are a tenth of each side and inclusive: x = 100 is left and 101 middle, 899 is middle and
// 900 right. A position equal to the full width still counts as inside, one more is outside.
TEST(EdgeZone, Table) {
  const struct {
    int x, y, zone;
  } cases[] = {
      {500, 400, kZoneMiddle}, {500, 0, kZoneTop},           {999, 0, kZoneTopRight},
      {950, 400, kZoneRight},  {950, 750, kZoneBottomRight}, {500, 760, kZoneBottom},
      {899, 719, kZoneMiddle}, {900, 720, kZoneBottomRight}, {0, 800, kZoneBottomLeft},
      {100, 400, kZoneLeft},   {0, 0, kZoneTopLeft},         {1000, 800, kZoneBottomRight},
      {1001, 5, kZoneOutside}, {-1, 5, kZoneOutside},        {101, 81, kZoneMiddle},
  };
  // 1000 x 800: edges 100 and 80 wide
  for (const auto& c : cases)
    EXPECT_EQ(EdgeZoneOf(c.x, c.y, 1000, 800), c.zone) << c.x << "," << c.y;
  // A tenth of 3000 would be 300, so x = 201 would be in the left edge without the cap.
  EXPECT_EQ(EdgeZoneOf(201, 5, 3000, 3000), kZoneTop);  // edges capped at 200
  EXPECT_EQ(EdgeZoneOf(200, 5, 3000, 3000), kZoneTopLeft);
}

TEST_F(PointerInputTest, WriteFailureClosesTheSessionWithoutAsking) {
  session.failWrites = true;
  input.Move(1, 1, 0);
  EXPECT_THAT(session.frame.messages(),
              ElementsAre(RecordedMessage{platform::WM_CLOSE, 1, 0, false}));
}

}  // namespace
}  // namespace zarvik::ui
