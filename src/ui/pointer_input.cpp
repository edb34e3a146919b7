#include "zarvik/ui/pointer_input.h"

#include <algorithm>
#include <cstdlib>

#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/session/exceptions.h"

namespace zarvik::ui {

namespace {

constexpr uint8_t kMaskLeft = 0x01;
constexpr uint8_t kMaskMiddle = 0x02;
constexpr uint8_t kMaskRight = 0x04;
constexpr uint8_t kMaskWheelUp = 0x08;
constexpr uint8_t kMaskWheelDown = 0x10;

// Area selection kinds of client message 12.
constexpr uint8_t kAreaWhole = 0;
constexpr uint8_t kAreaPoint = 1;
constexpr uint8_t kAreaRectangle = 2;

// Pointer trace states of client message 34.
constexpr uint8_t kTraceDown = 0;
constexpr uint8_t kTraceMove = 1;
constexpr uint8_t kTraceUp = 2;

// The scroll offset is added before scaling, so it counts in view pixels: v 50, scroll 10 and
// scale 1/2 give 60 * 2 / 1 = 120. The sum and product are 64 bits wide because they can exceed an
// int.
int Convert(int v, int scroll, int num, int den) {
  if (num <= 0 || den <= 0) num = den = 1;  // a broken scale must not divide by zero
  const int64_t r = (int64_t(v) + scroll) * den / num;
  return int(std::clamp<int64_t>(r, INT32_MIN / 2, INT32_MAX / 2));
}

// Coordinates of the selection and trace messages are 16 bits wide.
uint16_t Wire16(int v) { return uint16_t(std::clamp(v, 0, 0xFFFF)); }

bool IsButtonDown(PointerMessage m) {
  return m == PointerMessage::LeftDown || m == PointerMessage::RightDown;
}

}  // namespace

// Each edge band is a tenth of the view but at most 200 pixels. A view of 1000 x 3000 has bands
// 100 wide and 200 high, so (50, 1500) lies in the left zone. Positions equal to the width or
// height still count as inside.
int EdgeZoneOf(int x, int y, int visibleWidth, int visibleHeight) {
  if (x < 0 || y < 0 || x > visibleWidth || y > visibleHeight) return kZoneOutside;
  const int ew = std::min(visibleWidth / 10, 200);
  const int eh = std::min(visibleHeight / 10, 200);
  const int col = x <= ew ? -1 : (x >= visibleWidth - ew ? 1 : 0);
  const int row = y <= eh ? -1 : (y >= visibleHeight - eh ? 1 : 0);
  static constexpr int kZones[3][3] = {
      // col: left, middle, right
      {kZoneTopLeft, kZoneTop, kZoneTopRight},          // top row
      {kZoneLeft, kZoneMiddle, kZoneRight},             // middle row
      {kZoneBottomLeft, kZoneBottom, kZoneBottomRight}  // bottom row
  };
  // row and col run from -1 to 1, so adding one gives the table index.
  return kZones[row + 1][col + 1];
}

int ViewToRemoteX(const InputGeometry& g, int x) {
  return Convert(x, g.scrollX, g.scaleNumX, g.scaleDenX);
}

int ViewToRemoteY(const InputGeometry& g, int y) {
  return Convert(y, g.scrollY, g.scaleNumY, g.scaleDenY);
}

PointerInput::PointerInput(InputSession& session, InputView& view)
    : session_(session), view_(view) {}

void PointerInput::Mouse(PointerMessage message, int x, int y, KeyFlags flags, int wheelDelta) {
  if (pointPick_) {
    PointPick(message, x, y);
    return;
  }
  if (rectanglePick_) {
    RectanglePick(message, x, y);
    return;
  }
  // Drawing may decline a message by returning false; the message then goes on to the trace or to
  // normal control.
  if (drawing_ && drawing_->Mouse(message, x, y, flags)) return;
  if (pointerTrace_) {
    PointerTrace(message, x, y, flags);
    return;
  }
  NormalControl(message, x, y, flags, wheelDelta);
}

// Only the release of the left button picks. Other messages are swallowed while the mode is on, so
// the click does not also reach the remote as a pointer event. The mode ends with the first pick.
void PointerInput::PointPick(PointerMessage message, int x, int y) {
  if (message != PointerMessage::LeftUp) return;
  pointPick_ = false;
  const InputGeometry g = view_.Geometry();
  // The button may come up outside the view; the point picked stays on it.
  x = std::clamp(x, 0, std::max(g.visibleWidth - 1, 0));
  y = std::clamp(y, 0, std::max(g.visibleHeight - 1, 0));
  // The order is top, bottom, left, right, as in the rectangle message, so y comes first and the
  // two far edges stay 0.
  SendControl(protocol::BuildAreaSelection(kAreaPoint, Wire16(ViewToRemoteY(g, y)), 0,
                                           Wire16(ViewToRemoteX(g, x)), 0));
}

// Sorting the corners lets the user drag in any direction, and clipping keeps the result on the
// view: from (50, 40) to (-10, 90) gives left 0, top 40, right 50, bottom 90.
ViewRect PointerInput::SelectionTo(int x, int y) const {
  const InputGeometry g = view_.Geometry();
  ViewRect r;
  r.left = std::max(std::min(startX_, x), 0);
  r.top = std::max(std::min(startY_, y), 0);
  r.right = std::min(std::max(startX_, x), g.visibleWidth);
  r.bottom = std::min(std::max(startY_, y), g.visibleHeight);
  return r.empty() ? ViewRect{} : r;
}

void PointerInput::RectanglePick(PointerMessage message, int x, int y) {
  if (message == PointerMessage::LeftDown) {
    // Capture lets moves and the release arrive even when the pointer leaves the view during the
    // drag.
    view_.CapturePointer(true);
    dragging_ = true;
    selection_ = {};
    startX_ = x;
    startY_ = y;
    view_.ShowSelection(selection_);
    return;
  }
  // A move or release without a press seen in this mode belongs to no drag.
  if (!dragging_) return;
  if (message == PointerMessage::Move) {
    selection_ = SelectionTo(x, y);
    view_.ShowSelection(selection_);
    return;
  }
  if (message != PointerMessage::LeftUp) return;
  view_.CapturePointer(false);
  dragging_ = false;
  selection_ = SelectionTo(x, y);
  startX_ = startY_ = 0;
  if (selection_.empty()) {
    // A click without an area selects nothing; the user may drag again.
    view_.ShowSelection(selection_);
    return;
  }
  // The mode ends only here, after a real area was chosen; an empty one returned above with the
  // mode still on.
  rectanglePick_ = false;
  if (selection_.top == 0) selection_.top = 1;
  if (selection_.left == 0) selection_.left = 1;
  view_.ShowSelection({});
  const InputGeometry g = view_.Geometry();
  SendControl(protocol::BuildAreaSelection(kAreaRectangle, Wire16(ViewToRemoteY(g, selection_.top)),
                                           Wire16(ViewToRemoteY(g, selection_.bottom)),
                                           Wire16(ViewToRemoteX(g, selection_.left)),
                                           Wire16(ViewToRemoteX(g, selection_.right))));
}

// A move counts only when the left button is the sole flag in the low word, so moves with Shift or
// Ctrl held are dropped. Here x is sent before y, unlike in the area messages.
void PointerInput::PointerTrace(PointerMessage message, int x, int y, KeyFlags flags) {
  uint8_t state;
  if (message == PointerMessage::LeftDown)
    state = kTraceDown;
  else if (message == PointerMessage::Move && (flags & 0xFFFF) == MK_LBUTTON)
    state = kTraceMove;
  else if (message == PointerMessage::LeftUp)
    state = kTraceUp;
  else
    return;
  const InputGeometry g = view_.Geometry();
  SendControl(
      protocol::BuildPointerTrace(state, Wire16(ViewToRemoteX(g, x)), Wire16(ViewToRemoteY(g, y))));
}

void PointerInput::NormalControl(PointerMessage message, int x, int y, KeyFlags flags,
                                 int wheelDelta) {
  if (!session_.Running()) return;
  if (!view_.HasKeyboardFocus()) return;
  view_.TakeFocus();
  // A resting pointer produces no traffic.
  if (message == PointerMessage::Move && lastPosition_ == std::make_pair(x, y)) return;
  lastPosition_ = std::make_pair(x, y);

  const ViewerOptions& options = session_.Options();
  const InputGeometry g = view_.Geometry();
  // The screen's corner, not the picture's: borders may lie between them.
  if (options.fullScreen && x + g.originX < 30 && y + g.originY < 15) view_.OpenFullScreenMenu();
  if (options.autoScroll) {
    zone_ = EdgeZoneOf(x, y, g.visibleWidth, g.visibleHeight);
    view_.SetAutoScrollZone(zone_);
  }
  if (message == PointerMessage::Wheel) {
    if (x < 0 || y < 0 || x >= g.visibleWidth || y >= g.visibleHeight) return;
  } else {
    wheelDelta = 0;
  }
  flags &= 0xFFFF;
  if (options.fullScreen && view_.ScrollAtScreenEdge(x, y)) return;
  EmulateButtons(message, Event{x, y, flags, wheelDelta});
}

// Makes a middle press out of left and right pressed together. The state is either idle, held_ (a
// first press waiting for its partner) or emulatingMiddle_ (the pair is down and shown to the
// remote as the middle button).
void PointerInput::EmulateButtons(PointerMessage message, const Event& event) {
  const ViewerOptions& options = session_.Options();
  if (!options.emulate3Buttons) {
    SendPointer(event);
    return;
  }
  const KeyFlags both = MK_LBUTTON | MK_RBUTTON;
  if (held_) {
    const Event held = *held_;
    const bool release = message == PointerMessage::LeftUp || message == PointerMessage::RightUp;
    // With a fuzz of 4 and a press held at x 100, x 104 is still near and x 105 is far. Each axis
    // is tested separately.
    const bool far = std::abs(event.x - held.x) > options.emulate3Fuzz ||
                     std::abs(event.y - held.y) > options.emulate3Fuzz;
    if (!release && !far && IsButtonDown(message)) {
      // The other button went down in time and close by: a middle press.
      view_.KillTimer(kEmulate3Timer);
      held_.reset();
      emulatingMiddle_ = true;
      SendPointer(Event{event.x, event.y, (event.flags & ~both) | MK_MBUTTON, event.wheelDelta});
      return;
    }
    // A small move does not end the wait for the second button.
    if (!release && !far && message == PointerMessage::Move) return;
    view_.KillTimer(kEmulate3Timer);
    held_.reset();
    // The held press goes first and at its own position, so a quick click reaches the remote as
    // press, then release.
    SendPointer(held);
    SendPointer(event);
    return;
  }
  if (emulatingMiddle_) {
    // The middle button stays down until both real buttons are up; letting go of just one does not
    // end it.
    if (event.flags & both) {
      SendPointer(Event{event.x, event.y, (event.flags & ~both) | MK_MBUTTON, event.wheelDelta});
    } else {
      emulatingMiddle_ = false;
      SendPointer(event);
    }
    return;
  }
  // Only the first button down starts a wait. If the other one is already down, the press is sent
  // at once.
  if ((message == PointerMessage::LeftDown && !(event.flags & MK_RBUTTON)) ||
      (message == PointerMessage::RightDown && !(event.flags & MK_LBUTTON))) {
    if (!view_.SetTimer(kEmulate3Timer, unsigned(std::max(options.emulate3Timeout, 1)))) {
      Log::Get().Print(0, "Failed to create timer for emulating 3 buttons\n");
      if (auto* frame = session_.Frame()) frame->Post(platform::WM_CLOSE, 1, 0);
      SendPointer(event);
      return;
    }
    held_ = event;
    return;
  }
  SendPointer(event);
}

// No second button came in time, so the held press goes out as an ordinary one. The return value
// tells whether the id was this class's timer.
bool PointerInput::Timer(uintptr_t id) {
  if (id != kEmulate3Timer) return false;
  view_.KillTimer(kEmulate3Timer);
  if (held_) {
    const Event held = *held_;
    held_.reset();
    SendPointer(held);
  }
  return true;
}

void PointerInput::SendPointer(const Event& event) {
  // Swapping exchanges the middle and right bits; the left button is unaffected.
  const bool swap = session_.Options().swapMouseButtons;
  uint8_t mask = 0;
  if (event.flags & MK_LBUTTON) mask |= kMaskLeft;
  if (event.flags & MK_MBUTTON) mask |= swap ? kMaskRight : kMaskMiddle;
  if (event.flags & MK_RBUTTON) mask |= swap ? kMaskMiddle : kMaskRight;
  // Kept without wheel bits for the second write: a step up with the left button held sends 0x09,
  // then 0x01.
  const uint8_t buttons = mask;
  if (event.wheelDelta > 0) mask |= kMaskWheelUp;
  if (event.wheelDelta < 0) mask |= kMaskWheelDown;
  try {
    const InputGeometry g = view_.Geometry();
    const int rx = ViewToRemoteX(g, event.x);
    const int ry = ViewToRemoteY(g, event.y);
    WritePointerEvent(rx, ry, mask);
    // A wheel step is a press and a release of its button; buttons held
    // meanwhile stay down.
    if (event.wheelDelta != 0) WritePointerEvent(rx, ry, buttons);
  } catch (const Exception& e) {
    e.Report();
    TraceLog::Process().Print(0, "WM_CLOSE1(%d)\r\n", session_.LastSocketError());
    if (auto* frame = session_.Frame()) frame->Post(platform::WM_CLOSE, 1, 0);
  }
}

void PointerInput::WritePointerEvent(int remoteX, int remoteY, uint8_t mask) {
  remoteX = std::max(remoteX, 0);
  remoteY = std::max(remoteY, 0);
  // The drawn cursor follows the pointer even when the checks below keep the event from being
  // sent.
  session_.MoveDrawnCursor(remoteX, remoteY);
  if (session_.SessionRestore() || session_.InputBlocked() || session_.ControlOff() ||
      !(session_.ServerCaps() & 0x01))
    return;
  session_.SendPointerEvent(mask, remoteX, remoteY);
}

// Area and trace messages do not pass the input checks of WritePointerEvent().
void PointerInput::SendControl(const std::vector<uint8_t>& message) {
  try {
    session_.SendControl(message);
  } catch (const Exception& e) {
    e.Report();
    TraceLog::Process().Print(0, "WM_CLOSE1(%d)\r\n", session_.LastSocketError());
    if (auto* frame = session_.Frame()) frame->Post(platform::WM_CLOSE, 1, 0);
  }
}

// Ends a drag and clears the marked area but leaves the mode flags alone; callers set those
// themselves.
void PointerInput::ResetSelection() {
  if (dragging_) {
    view_.CapturePointer(false);
    dragging_ = false;
  }
  startX_ = startY_ = 0;
  selection_ = {};
  view_.ShowSelection(selection_);
}

void PointerInput::SelectWholeScreen() {
  // Clearing first keeps a half-finished pick from sending a second selection later.
  ClearPickModes();
  SendControl(protocol::BuildAreaSelection(kAreaWhole, 0, 0, 0, 0));
  areaKind_ = 0;
}

// The two pick modes exclude each other. Nothing is sent until the user clicks.
void PointerInput::StartPointPick() {
  rectanglePick_ = false;
  ResetSelection();
  pointPick_ = true;
  areaKind_ = 1;
}

void PointerInput::StartRectanglePick() {
  pointPick_ = false;
  ResetSelection();
  rectanglePick_ = true;
  areaKind_ = 2;
}

void PointerInput::ClearPickModes() {
  pointPick_ = rectanglePick_ = false;
  ResetSelection();
}

bool PointerInput::TogglePointerTrace() {
  pointerTrace_ = !pointerTrace_;
  // Leaving the mode sends an up state, so a trace still in progress is ended on the remote side
  // too.
  if (!pointerTrace_) SendControl(protocol::BuildPointerTrace(kTraceUp, 0, 0));
  return pointerTrace_;
}

// A press still waiting for its partner is dropped, not sent.
void PointerInput::Stop() {
  if (held_) {
    view_.KillTimer(kEmulate3Timer);
    held_.reset();
  }
  emulatingMiddle_ = false;
}

}  // namespace zarvik::ui
