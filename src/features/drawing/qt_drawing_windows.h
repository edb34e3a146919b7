// The drawing's windows on Qt: the overlay over the view, the drawing's share
// of the view's pointer, its cursor and pop-up menus, and its waits.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "drawing/drawing_overlay.h"
#include "drawing/drawing_windows.h"

namespace zarvik::ui {

class QtShell;

class QtDrawingWindows : public features::DrawingWindows {
 public:
  explicit QtDrawingWindows(QtShell& shell) : shell_(shell) {}
  void AttachDrawing(features::DrawingEvents* events) override;
  void DrawFreehandPoint(int x, int y, const features::DrawingPen& pen) override;
  void EndFreehandStroke() override;
  void DrawRubberBand(features::LocalShape shape, int x0, int y0, int x1, int y1,
                      const features::DrawingPen& pen) override;
  void FinishRubberBand() override;
  void DropRubberBand() override;
  void ClearLocalShapes() override;
  void SetDrawingCursor(int cursorId) override;
  void InputControlChanged(bool on) override;
  void LeavePointerTrace() override;
  std::optional<int> PopupDrawingMenu(const std::vector<features::DrawingMenuItem>& items) override;
  void AfterDrawingWait(unsigned milliseconds, std::function<void()> then) override;
  // The overlay over the view; null before the first shape.
  DrawingOverlay* overlay() const { return overlay_; }

 private:
  DrawingOverlay* Overlay();

  QtShell& shell_;
  // GUI thread: the overlay, the drawing's share of the pointer, and the
  // owner of its waits.
  QPointer<DrawingOverlay> overlay_;
  std::unique_ptr<DrawingPointer> pointer_;
  std::unique_ptr<QObject> waits_;
};

}  // namespace zarvik::ui
