// What the keyboard and pointer handling needs from the session and from the
// view window.  Both are small plain interfaces so the input rules run and are
// tested without a window system; the session side is implemented over
// ClientConnection by ConnectionInputSession, the view side by the view window.
#pragma once

#include <cstdint>
#include <vector>

#include "zarvik/platform/messages.h"
#include "zarvik/session/viewer_options.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/ui/view_rect.h"

namespace zarvik::ui {

// View timers owned by the input handling.
inline constexpr uintptr_t kEmulate3Timer = timer::kEmulate3;

class InputSession {
 public:
  virtual ~InputSession() = default;

  // Write one message each; the suppression rules are applied by the caller.
  // A failure may be reported by throwing one of the session's exceptions.
  virtual void SendKeyEvent(bool down, uint8_t capsIndicator, uint32_t keysym) = 0;  // type 4
  virtual void SendPointerEvent(uint8_t buttonMask, int x, int y) = 0;               // type 5
  // A control-stream message built by protocol/client_messages.h (12, 34).
  virtual void SendControl(const std::vector<uint8_t>& message) = 0;
  // Moves the cursor drawn into the framebuffer (remote coordinates).
  virtual void MoveDrawnCursor(int x, int y) = 0;

  virtual bool Running() const = 0;
  virtual bool SessionRestore() const = 0;
  virtual bool InputBlocked() const = 0;
  virtual bool ControlOff() const = 0;
  virtual uint8_t ServerCaps() const = 0;
  // The session's option set (button emulation, swapping, auto-scroll, full screen).
  virtual const ViewerOptions& Options() const = 0;
  // The frame window; null while it does not exist.
  virtual platform::MessageTarget* Frame() = 0;
  // The last socket error of the calling thread, for the close trace lines.
  virtual int LastSocketError() const = 0;
};

// What the view shows and how remote coordinates are derived from its own.
struct InputGeometry {
  int scrollX = 0, scrollY = 0;  // offset into the scaled desktop
  // remote = (view + scroll) * den / num per axis; 1/1 when not scaling.
  int scaleNumX = 1, scaleDenX = 1, scaleNumY = 1, scaleDenY = 1;
  int visibleWidth = 0, visibleHeight = 0;  // the part of the desktop the view shows
  int originX = 0, originY = 0;             // the view's place in the area around it
};

// Auto-scroll zone codes of a pointer position (see EdgeZoneOf).
enum AutoScrollZone {
  kZoneOutside = -1,
  kZoneMiddle = 0,
  kZoneTop = 1,
  kZoneTopRight = 2,
  kZoneRight = 3,
  kZoneBottomRight = 4,
  kZoneBottom = 5,
  kZoneBottomLeft = 6,
  kZoneLeft = 7,
  kZoneTopLeft = 8,
};

class InputView {
 public:
  virtual ~InputView() = default;

  virtual InputGeometry Geometry() const = 0;

  // View timers (WM_TIMER with the id arrives through ViewInput::Timer).
  virtual bool SetTimer(uintptr_t id, unsigned milliseconds) = 0;
  virtual void KillTimer(uintptr_t id) = 0;

  // True when the view or its frame has the keyboard focus.
  virtual bool HasKeyboardFocus() const = 0;
  virtual void TakeFocus() = 0;
  // Keeps pointer messages coming to the view while the pointer is outside it.
  virtual void CapturePointer(bool on) = 0;
  // All keys, system combinations included (Alt+Tab, Ctrl+Esc, the Windows
  // keys), come to the view while it holds the grab.  Returns false when the
  // grab could not be had.
  virtual bool GrabKeyboard() = 0;
  virtual void ReleaseKeyboard() = 0;

  // The rectangle being picked, framed 3 pixels wide over the picture; an
  // empty rectangle hides the frame.
  virtual void ShowSelection(const ViewRect& selection) = 0;

  // Full screen: the popup menu at the view's client origin plus (20, 20),
  // commands going to the frame.
  virtual void OpenFullScreenMenu() = 0;
  // The session's menu from the keyboard: the frame's menu bar, opened at its
  // first menu, or in full screen the popup menu.
  virtual void OpenSessionMenu() = 0;
  // Full screen: scrolls when the pointer presses against a screen edge;
  // true when the view moved.
  virtual bool ScrollAtScreenEdge(int x, int y) = 0;
  // Auto-scroll: zone 0 or -1 stops the scroll timer and releases the pointer;
  // 1 to 8 captures it and scrolls in that direction until the edge is reached.
  virtual void SetAutoScrollZone(int zone) = 0;
};

}  // namespace zarvik::ui
