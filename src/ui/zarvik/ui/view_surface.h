// What the view window offers the keyboard and pointer handling: its geometry,
// its timers, the selection frame of a rectangle pick, focus and the keyboard
// grab.  Plain C++ so the input rules can be exercised with a fake view.
// Every call belongs to the GUI thread.
#pragma once

#include <cstdint>
#include <optional>

#include "zarvik/ui/view_rect.h"

namespace zarvik::ui {

// The view's geometry.  Displayed size = remote size x num / den per axis;
// remote coordinate = (view coordinate + scroll) x den / num, integer division.
struct ViewGeometry {
  int remoteWidth = 0, remoteHeight = 0;
  bool scaling = false;
  int scaleNumX = 1, scaleDenX = 1, scaleNumY = 1, scaleDenY = 1;
  int scaledWidth = 0, scaledHeight = 0;    // the whole scaled desktop
  int visibleWidth = 0, visibleHeight = 0;  // the part the view shows
  int scrollX = 0, scrollY = 0;             // offset of the view in the scaled desktop
  bool fullScreen = false;
  int originX = 0, originY = 0;  // the view's place in the area around it (borders)
  // Device pixels per view pixel (2/1 on a screen scaled to 200 %).  The
  // scale above maps remote pixels to view pixels; the picture itself is
  // drawn at device resolution.
  int pixelNum = 1, pixelDen = 1;
};

class ViewSurface {
 public:
  virtual ~ViewSurface() = default;

  virtual ViewGeometry Geometry() const = 0;

  // View timers: WM_TIMER with this id reaches ViewInput::Timer every
  // `milliseconds` until killed; setting a running id restarts it.
  virtual void SetViewTimer(uintptr_t id, unsigned milliseconds) = 0;
  virtual void KillViewTimer(uintptr_t id) = 0;

  // The 3-pixel black frame of a rectangle being picked; nothing hides it.
  virtual void SetSelectionFrame(std::optional<ViewRect> frame) = 0;

  // Point-pick mode shows the pick cursor (1503) instead of the view cursor.
  virtual void SetPickCursor(bool on) = 0;

  // Moves the view by (dx, dy) scaled pixels, clamped to the desktop; false
  // when it cannot move.
  virtual bool ScrollViewBy(int dx, int dy) = 0;

  // Full screen: the popup menu at the view's top-left corner, and scrolling
  // while the pointer presses against a screen edge (true when the view
  // moved).  Surfaces without a full-screen mode do neither.
  virtual void OpenFullScreenMenu() {}
  // The session's menu opened from the keyboard (the frame's menu bar, or the
  // popup menu in full screen).
  virtual void OpenSessionMenu() {}
  virtual bool ScrollAtScreenEdge(int x, int y) {
    (void)x, (void)y;
    return false;
  }

  // Gives the view the keyboard focus.
  virtual void TakeFocus() = 0;
  // While on, the view holds the keyboard grab whenever it has the focus
  // (system key combinations go to the remote computer), and lets go of it
  // when it loses the focus or this is turned off.
  virtual void SetKeyboardGrab(bool on) = 0;
  virtual bool HasFocus() const = 0;
  // The view or its frame has the keyboard focus (a click on the frame's
  // window counts as one on the view).
  virtual bool HasKeyboardFocus() const = 0;
};

}  // namespace zarvik::ui
