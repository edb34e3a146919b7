/*
 * Keeps and paints the shapes drawn locally over the remote picture, and passes the view's mouse
 * messages to the attached drawing. A shape begins as the open stroke or the band, joins the
 * finished list when it ends, and leaves it when one host update covers it or everything is
 * cleared. Points are stored with the scroll offset added, and painting takes the current offset
 * off again. Changes only schedule repaints; paintEvent then draws whatever state is current.
 */
#include "drawing/drawing_overlay.h"

#include <QEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QRegion>
#include <algorithm>

namespace zarvik::ui {

namespace {

// The factors only count while scaling; a broken factor counts as 1/1.
void Factors(const ViewGeometry& g, int& numX, int& denX, int& numY, int& denY) {
  numX = denX = numY = denY = 1;
  // One bad factor resets both axes, so callers can divide by any result.
  if (g.scaling && g.scaleNumX > 0 && g.scaleDenX > 0 && g.scaleNumY > 0 && g.scaleDenY > 0) {
    numX = g.scaleNumX;
    denX = g.scaleDenX;
    numY = g.scaleNumY;
    denY = g.scaleDenY;
  }
}

}  // namespace

QPen PenOf(const features::DrawingPen& pen) {
  const uint32_t c = pen.colour;  // 0x00BBGGRR
  QPen p(QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)));
  // Qt takes width 0 as a cosmetic pen, hence at least 1.
  p.setWidth(std::max(pen.width, 1));
  p.setCapStyle(Qt::RoundCap);
  p.setJoinStyle(Qt::RoundJoin);
  return p;
}

DrawingOverlay::DrawingOverlay(QWidget* view, std::function<ViewGeometry()> geometry)
    : QWidget(view), geometry_(std::move(geometry)) {
  setObjectName("DrawingOverlay");
  // The view keeps the pointer: the overlay only shows.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(view->rect());
  view->installEventFilter(this);
  show();
  raise();
}

bool DrawingOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize)
    setGeometry(static_cast<QWidget*>(parent())->rect());
  // False lets the view still handle its own resize.
  return false;
}

// Scrolling the view moves its children with the picture; the overlay stays
// over the whole view and draws its shapes at the new offset instead.
void DrawingOverlay::moveEvent(QMoveEvent*) {
  // move() raises another move event; the check ends that recursion.
  if (pos() != QPoint(0, 0)) {
    move(0, 0);
    update();
  }
}

// At scrollX 200, view x 10 is kept as 210; once scrollX is 150 it is painted at 60.
QPoint DrawingOverlay::Desktop(int x, int y) const {
  const ViewGeometry g = geometry_();
  return QPoint(x + g.scrollX, y + g.scrollY);
}

// Needs at least one point. With num 1 and den 2 (half size), x from 100 to 150 becomes remote 200
// to 300.
QRect DrawingOverlay::RemoteBounds(const Shape& shape) const {
  int minX = shape.points.front().x(), maxX = minX;
  int minY = shape.points.front().y(), maxY = minY;
  for (const QPoint& p : shape.points) {
    minX = std::min(minX, p.x());
    maxX = std::max(maxX, p.x());
    minY = std::min(minY, p.y());
    maxY = std::max(maxY, p.y());
  }
  int numX, denX, numY, denY;
  Factors(geometry_(), numX, denX, numY, denY);
  // The points already hold the scroll offset.
  auto rx = [&](int v) { return int(int64_t(std::max(v, 0)) * denX / numX); };
  auto ry = [&](int v) { return int(int64_t(std::max(v, 0)) * denY / numY); };
  return QRect(QPoint(rx(minX), ry(minY)), QPoint(rx(maxX), ry(maxY)));
}

void DrawingOverlay::Repaint(const Shape& shape) {
  if (shape.points.empty()) return;
  const ViewGeometry g = geometry_();
  // Each point counts as one pixel, because Qt leaves empty rectangles out of a union.
  QRect r(shape.points.front(), QSize(1, 1));
  for (const QPoint& p : shape.points) r |= QRect(p, QSize(1, 1));
  // The pen reaches half its width beyond the points: width 8 gives a margin of 4 + 2 = 6.
  const int margin = shape.pen.width() / 2 + 2;
  update(r.translated(-g.scrollX, -g.scrollY).adjusted(-margin, -margin, margin, margin));
}

void DrawingOverlay::FreehandPoint(int x, int y, const features::DrawingPen& pen) {
  if (!stroke_) {
    stroke_ = Shape{};
    stroke_->kind = Shape::kStroke;
  }
  stroke_->pen = PenOf(pen);
  stroke_->points.push_back(Desktop(x, y));
  Repaint(*stroke_);
}

void DrawingOverlay::EndStroke() {
  if (!stroke_) return;
  Shape s = std::move(*stroke_);
  stroke_.reset();
  if (s.points.empty()) return;
  // Fixed here with the scale of this moment; RemotePainted compares only this rectangle.
  s.remote = RemoteBounds(s);
  Repaint(s);
  finished_.push_back(std::move(s));
}

void DrawingOverlay::RubberBand(features::LocalShape shape, int x0, int y0, int x1, int y1,
                                const features::DrawingPen& pen) {
  // The old band's area must be queued before it is replaced, or its outline would stay on screen.
  if (band_) Repaint(*band_);
  Shape s;
  switch (shape) {
    case features::LocalShape::kLine:
      s.kind = Shape::kLine;
      break;
    case features::LocalShape::kEllipse:
      s.kind = Shape::kEllipse;
      break;
    case features::LocalShape::kRectangle:
      s.kind = Shape::kRectangle;
      break;
  }
  s.points = {Desktop(x0, y0), Desktop(x1, y1)};
  s.pen = PenOf(pen);
  band_ = std::move(s);
  Repaint(*band_);
}

// No repaint is needed: the shape looks the same in the finished list as it did as the band.
void DrawingOverlay::FinishBand() {
  if (!band_) return;
  Shape s = std::move(*band_);
  band_.reset();
  s.remote = RemoteBounds(s);
  finished_.push_back(std::move(s));
}

void DrawingOverlay::DropBand() {
  if (!band_) return;
  // Comes before the reset, since the area is worked out from the band's points.
  Repaint(*band_);
  band_.reset();
}

void DrawingOverlay::Clear() {
  stroke_.reset();
  band_.reset();
  finished_.clear();
  update();
}

void DrawingOverlay::RemotePainted(const std::vector<fb::Rect>& rects) {
  if (finished_.empty() || rects.empty()) return;
  QRegion painted;
  for (const fb::Rect& r : rects) painted += QRect(r.x, r.y, r.w, r.h);
  // Several rectangles of one call may cover a shape together, but coverage does not add up across
  // calls.
  auto gone = [&](const Shape& s) { return QRegion(s.remote).subtracted(painted).isEmpty(); };
  for (const Shape& s : finished_)
    if (gone(s)) Repaint(s);
  std::erase_if(finished_, gone);
}

void DrawingOverlay::Paint(QPainter& painter, const Shape& s) const {
  painter.setPen(s.pen);
  painter.setBrush(Qt::NoBrush);
  switch (s.kind) {
    case Shape::kStroke:
      // A polyline of one point draws nothing, so a single point is drawn as a dot.
      if (s.points.size() == 1) {
        painter.drawPoint(s.points.front());
      } else {
        painter.drawPolyline(s.points.data(), int(s.points.size()));
      }
      break;
    case Shape::kLine:
      painter.drawLine(s.points[0], s.points[1]);
      break;
    case Shape::kEllipse:
      // A drag up or to the left puts the end before the start; normalizing swaps the corners.
      painter.drawEllipse(QRect(s.points[0], s.points[1]).normalized());
      break;
    case Shape::kRectangle:
      painter.drawRect(QRect(s.points[0], s.points[1]).normalized());
      break;
  }
}

void DrawingOverlay::paintEvent(QPaintEvent*) {
  if (finished_.empty() && !stroke_ && !band_) return;
  QPainter painter(this);
  const ViewGeometry g = geometry_();
  painter.translate(-g.scrollX, -g.scrollY);
  for (const Shape& s : finished_) Paint(painter, s);
  if (stroke_) Paint(painter, *stroke_);
  if (band_) Paint(painter, *band_);
}

bool DrawingPointer::Mouse(PointerMessage message, int x, int y, KeyFlags) {
  if (!events_) return false;
  // Other messages are passed on too, so the drawing can take them and keep them from the host.
  features::DrawingMouse m = features::DrawingMouse::kOther;
  if (message == PointerMessage::Move) m = features::DrawingMouse::kMove;
  if (message == PointerMessage::LeftDown) m = features::DrawingMouse::kLeftDown;
  if (message == PointerMessage::LeftUp) m = features::DrawingMouse::kLeftUp;
  const ViewGeometry g = geometry_();
  features::DrawingView v;
  v.scrollX = g.scrollX;
  v.scrollY = g.scrollY;
  Factors(g, v.scaleNumX, v.scaleDenX, v.scaleNumY, v.scaleDenY);
  v.visibleWidth = g.visibleWidth;
  v.visibleHeight = g.visibleHeight;
  return events_->DrawingMouseMessage(m, x, y, v);
}

}  // namespace zarvik::ui
