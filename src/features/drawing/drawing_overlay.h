// The drawing's local shapes on Qt: a transparent child over the view that
// paints the freehand stroke being drawn, the shape being dragged and the
// finished shapes until the host's update has painted them, and the view's
// pointer messages handed to the drawing before the other pointer modes.
#pragma once

#include <QPen>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "drawing/drawing_windows.h"
#include "zarvik/framebuffer/framebuffer.h"
#include "zarvik/ui/pointer_input.h"
#include "zarvik/ui/view_surface.h"

namespace zarvik::ui {

// A pen of the drawing as Qt draws it: the COLORREF's colour, round ends.
QPen PenOf(const features::DrawingPen& pen);

class DrawingOverlay : public QWidget {
  Q_OBJECT
 public:
  // geometry: the view's geometry of the moment.
  DrawingOverlay(QWidget* view, std::function<ViewGeometry()> geometry);

  void FreehandPoint(int x, int y, const features::DrawingPen& pen);
  void EndStroke();
  void RubberBand(features::LocalShape shape, int x0, int y0, int x1, int y1,
                  const features::DrawingPen& pen);
  void FinishBand();
  void DropBand();
  void Clear();
  // The host's update of these remote areas has been painted: finished
  // shapes lying wholly inside them are the host's now.
  void RemotePainted(const std::vector<fb::Rect>& rects);

  // For tests: the finished shapes still shown, and whether a stroke or a
  // band is being drawn.
  int finishedShapes() const { return int(finished_.size()); }
  bool drawingSomething() const { return stroke_.has_value() || band_.has_value(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Points are kept in the scaled desktop's coordinates (view + scroll), so
  // a shape stays on the picture when the view scrolls.
  struct Shape {
    enum Kind { kStroke, kLine, kEllipse, kRectangle } kind = kStroke;
    std::vector<QPoint> points;  // the stroke's points, or start and end
    QPen pen;
    QRect remote;  // where it lies on the remote desktop
  };

  QPoint Desktop(int x, int y) const;
  QRect RemoteBounds(const Shape& shape) const;
  // Repaints the view area a shape covers.
  void Repaint(const Shape& shape);
  void Paint(QPainter& painter, const Shape& shape) const;

  std::function<ViewGeometry()> geometry_;
  std::optional<Shape> stroke_, band_;
  std::vector<Shape> finished_;
};

// Hands the view's mouse messages to the drawing while it is attached.
class DrawingPointer : public DrawingInput {
 public:
  explicit DrawingPointer(std::function<ViewGeometry()> geometry)
      : geometry_(std::move(geometry)) {}
  void SetEvents(features::DrawingEvents* events) { events_ = events; }
  bool Mouse(PointerMessage message, int x, int y, KeyFlags flags) override;

 private:
  std::function<ViewGeometry()> geometry_;
  features::DrawingEvents* events_ = nullptr;
};

}  // namespace zarvik::ui
