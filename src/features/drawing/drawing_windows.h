// What the drawing shows: the local shapes over the view, the view's cursor
// while drawing, its pop-up menus, and what the view tells it of the mouse.
// Everything here runs on the window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zarvik::features {

// What the view shows, as the drawing needs it to turn its positions into
// remote ones: remote = (view + scroll) x den / num per axis.
struct DrawingView {
  int scrollX = 0, scrollY = 0;
  int scaleNumX = 1, scaleDenX = 1, scaleNumY = 1, scaleDenY = 1;
  int visibleWidth = 0, visibleHeight = 0;
};

// The view's mouse messages the drawing looks at; every other one is kOther.
enum class DrawingMouse { kMove, kLeftDown, kLeftUp, kOther };

// What the view tells the drawing (window thread).
class DrawingEvents {
 public:
  virtual ~DrawingEvents() = default;
  // A mouse message at a view position; true when the drawing took it (no
  // pointer event goes to the host then).
  virtual bool DrawingMouseMessage(DrawingMouse message, int x, int y, const DrawingView& view) = 0;
};

// The pen the local shapes are drawn with: a COLORREF (0x00BBGGRR) and a
// width in pixels.
struct DrawingPen {
  uint32_t colour = 0;
  int width = 1;
  bool operator==(const DrawingPen&) const = default;
};

// The shapes of the overlay, in view coordinates.
enum class LocalShape { kLine, kEllipse, kRectangle };

// One entry of a drawing pop-up menu.
struct DrawingMenuItem {
  int id = 0;
  std::string text;
  bool checked = false;
  // A pen colour shows its swatch (COLORREF 0x00BBGGRR).
  std::optional<uint32_t> swatch;
};

// The drawing overlay (window thread).  Without windows nothing shows, no
// menu is chosen from and waits end at once.
class DrawingWindows {
 public:
  virtual ~DrawingWindows() = default;
  // The view's mouse messages go to events before the pointer trace and the
  // normal control see them; null stops it.
  virtual void AttachDrawing(DrawingEvents* events) { (void)events; }
  // A point of the freehand stroke being drawn.
  virtual void DrawFreehandPoint(int x, int y, const DrawingPen& pen) {
    (void)x, (void)y, (void)pen;
  }
  // The freehand stroke is finished; it stays until the host has drawn it.
  virtual void EndFreehandStroke() {}
  // The shape being dragged, from start to end (replaces the one before).
  virtual void DrawRubberBand(LocalShape shape, int x0, int y0, int x1, int y1,
                              const DrawingPen& pen) {
    (void)shape, (void)x0, (void)y0, (void)x1, (void)y1, (void)pen;
  }
  // The dragged shape is finished (it stays until the host has drawn it), or
  // dropped without being sent.
  virtual void FinishRubberBand() {}
  virtual void DropRubberBand() {}
  // Every local shape goes.
  virtual void ClearLocalShapes() {}
  // The view's cursor while drawing (a resource cursor number); 0: the
  // view's own cursor again.
  virtual void SetDrawingCursor(int cursorId) { (void)cursorId; }
  // Input control (toolbar button 1655) as the session's flag now says.
  virtual void InputControlChanged(bool on) { (void)on; }
  // The pointer trace ends without telling the host.
  virtual void LeavePointerTrace() {}
  // A pop-up menu at the pointer; the id chosen, or nothing.
  virtual std::optional<int> PopupDrawingMenu(const std::vector<DrawingMenuItem>& items) {
    (void)items;
    return std::nullopt;
  }
  // Runs then after the time has passed, without blocking the window thread
  // meanwhile (windows that cannot wait run it at once).
  virtual void AfterDrawingWait(unsigned milliseconds, std::function<void()> then) {
    (void)milliseconds;
    then();
  }
};

}  // namespace zarvik::features
