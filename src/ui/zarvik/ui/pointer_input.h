// Pointer handling of the view: mouse messages become PointerEvents in remote
// coordinates (button mapping, wheel steps, three-button emulation), or, in
// the special modes, area selections (point and rectangle pick) and pointer
// trace messages.  The drawing overlay can claim messages before the trace and
// the normal control see them.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "zarvik/ui/input_session.h"
#include "zarvik/ui/view_input.h"

namespace zarvik::ui {

// Windows key-flag bits.
inline constexpr KeyFlags MK_LBUTTON = 0x0001;
inline constexpr KeyFlags MK_RBUTTON = 0x0002;
inline constexpr KeyFlags MK_SHIFT = 0x0004;
inline constexpr KeyFlags MK_CONTROL = 0x0008;
inline constexpr KeyFlags MK_MBUTTON = 0x0010;

// The pointer messages of the view.
enum class PointerMessage {
  Move,
  LeftDown,
  LeftUp,
  RightDown,
  RightUp,
  MiddleDown,
  MiddleUp,
  Wheel
};

// The drawing overlay's share of the pointer messages.
class DrawingInput {
 public:
  virtual ~DrawingInput() = default;
  // True when the drawing mode is on and took the message.
  virtual bool Mouse(PointerMessage message, int x, int y, KeyFlags flags) = 0;
};

// The auto-scroll zone of a view position (AutoScrollZone codes).
int EdgeZoneOf(int x, int y, int visibleWidth, int visibleHeight);

// remote = (view + scroll) * den / num, in integer arithmetic.
int ViewToRemoteX(const InputGeometry& g, int x);
int ViewToRemoteY(const InputGeometry& g, int y);

class PointerInput {
 public:
  PointerInput(InputSession& session, InputView& view);

  void Mouse(PointerMessage message, int x, int y, KeyFlags flags, int wheelDelta = 0);
  // Timer 1702 fired: the held button goes out alone.  False for other ids.
  bool Timer(uintptr_t id);

  // Frame commands.
  void SelectWholeScreen();   // 1634: pick modes off, area selection kind 0
  void StartPointPick();      // 1635
  void StartRectanglePick();  // 1636
  void ClearPickModes();      // both pick modes off, selection cleared
  // 1691: toggles the pointer trace; turning it off tells the host (state 2
  // at 0, 0).  Returns the new state.
  bool TogglePointerTrace();
  // The drawing takes the left button: the trace ends without a word to the
  // host.
  void LeavePointerTrace() { pointerTrace_ = false; }
  // The frame is going away: no emulation timer may outlive it.
  void Stop();

  void SetDrawing(DrawingInput* drawing) { drawing_ = drawing; }

  bool pointPick() const { return pointPick_; }
  bool rectanglePick() const { return rectanglePick_; }
  bool pointerTrace() const { return pointerTrace_; }
  // 0 whole screen, 1 point, 2 rectangle, 3 monitor (menu check marks).
  int areaKind() const { return areaKind_; }
  void setAreaKind(int kind) { areaKind_ = kind; }
  const ViewRect& selection() const { return selection_; }
  int autoScrollZone() const { return zone_; }

 private:
  struct Event {
    int x = 0, y = 0;
    KeyFlags flags = 0;
    int wheelDelta = 0;
  };

  void PointPick(PointerMessage message, int x, int y);
  void RectanglePick(PointerMessage message, int x, int y);
  void PointerTrace(PointerMessage message, int x, int y, KeyFlags flags);
  void NormalControl(PointerMessage message, int x, int y, KeyFlags flags, int wheelDelta);
  void EmulateButtons(PointerMessage message, const Event& event);
  void SendPointer(const Event& event);
  void WritePointerEvent(int remoteX, int remoteY, uint8_t mask);
  void SendControl(const std::vector<uint8_t>& message);
  ViewRect SelectionTo(int x, int y) const;
  void ResetSelection();

  InputSession& session_;
  InputView& view_;
  DrawingInput* drawing_ = nullptr;

  std::optional<std::pair<int, int>> lastPosition_;
  std::optional<Event> held_;
  bool emulatingMiddle_ = false;

  bool pointPick_ = false;
  bool rectanglePick_ = false;
  bool dragging_ = false;
  int startX_ = 0, startY_ = 0;
  ViewRect selection_;
  int areaKind_ = 0;
  bool pointerTrace_ = false;
  int zone_ = kZoneMiddle;
};

}  // namespace zarvik::ui
