#include "zarvik/ui/view_widget.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QUrl>
#include <algorithm>

#include "zarvik/common/log.h"
#include "zarvik/ui/view_geometry.h"

namespace zarvik::ui {

ViewWidget::ViewWidget(fb::Framebuffer& framebuffer, Hooks hooks, QWidget* parent)
    : QWidget(parent), framebuffer_(framebuffer), hooks_(std::move(hooks)) {
  // Qt erases nothing behind this widget, so paintEvent has to fill every dirty pixel itself; that
  // is why its early exits paint black before returning.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_InputMethodEnabled, false);  // keys go to the remote side as they are
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::black);
  setPalette(p);
}

// The repainted area reaches past the rectangle to cover the outermost frame paintEvent draws: for
// left 10 and right 20 the frames span columns 8 to 21, and columns 7 to 23 are updated. The old
// place is updated too, so that its frame gets painted over.
void ViewWidget::SetSelectionFrame(std::optional<ViewRect> frame) {
  auto area = [](const ViewRect& r) {
    return QRect(QPoint(r.left - 3, r.top - 3), QPoint(r.right + 3, r.bottom + 3));
  };
  if (selection_) update(area(*selection_));
  selection_ = frame;
  if (selection_) update(area(*selection_));
}

// Without focus the wish is only stored in grab_, and focusInEvent carries it out later.
void ViewWidget::SetKeyboardGrab(bool on) {
  grab_ = on;
  if (on && hasFocus()) {
    grabKeyboard();
  } else if (!on) {
    releaseKeyboard();
  }
}

void ViewWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRegion& dirty = event->region();
  if (!hooks_.mayPaint || !hooks_.mayPaint()) {
    for (const QRect& r : dirty) painter.fillRect(r, Qt::black);
    return;
  }
  const ViewGeometry& g = hooks_.geometry();
  const bool valid =
      g.scaling && g.scaleNumX > 0 && g.scaleDenX > 0 && g.scaleNumY > 0 && g.scaleDenY > 0;
  const bool windowScaled = valid && (g.scaleNumX != g.scaleDenX || g.scaleNumY != g.scaleDenY);
  // The picture is drawn in device pixels: on a HiDPI screen a window pixel
  // covers several, and 100 % is one remote pixel on each of them.
  const PixelRatio ratio{std::max(1, g.pixelNum), std::max(1, g.pixelDen)};
  int numX = valid ? g.scaleNumX : 1, denX = valid ? g.scaleDenX : 1;
  int numY = valid ? g.scaleNumY : 1, denY = valid ? g.scaleDenY : 1;
  WindowToDeviceScale(ratio, numX, denX);
  WindowToDeviceScale(ratio, numY, denY);
  const bool scaled = numX != denX || numY != denY;
  auto toDevice = [&](int v) { return int(int64_t(v) * ratio.num / ratio.den); };
  auto toDeviceUp = [&](int v) {
    return int((int64_t(v) * ratio.num + ratio.den - 1) / ratio.den);
  };
  {
    std::lock_guard<std::mutex> lock(framebuffer_.mutex());
    const int fw = framebuffer_.width(), fh = framebuffer_.height();
    if (fw <= 0 || fh <= 0) {
      for (const QRect& r : dirty) painter.fillRect(r, Qt::black);
      return;
    }
    // Only the rectangles of the event are drawn, each from the part of the
    // framebuffer behind it.  The framebuffer's rows are read where they are:
    // no copy of the picture is made.
    const QRect picture = windowScaled || !ratio.one()
                              ? QRect(-g.scrollX, -g.scrollY, g.scaledWidth, g.scaledHeight)
                              : QRect(-g.scrollX, -g.scrollY, fw, fh);
    if (scaled) scaler_.Configure(fw, fh, numX, denX, numY, denY);
    const int deviceW = scaled ? scaler_.scaledWidth() : fw;
    const int deviceH = scaled ? scaler_.scaledHeight() : fh;
    const QImage image(reinterpret_cast<const uchar*>(framebuffer_.row(0)), fw, fh, fw * 4,
                       QImage::Format_RGB32);
    for (const QRect& r : dirty) {
      const QRect part = r.intersected(picture);
      if (part != r) {
        QRegion outside(r);
        for (const QRect& o : outside.subtracted(part)) painter.fillRect(o, Qt::black);
      }
      if (part.isEmpty()) continue;
      // The device pixels under the part, in the scaled desktop and in the view.
      const int left = toDevice(part.x() + g.scrollX), top = toDevice(part.y() + g.scrollY);
      const int right = std::min(deviceW, toDeviceUp(part.x() + part.width() + g.scrollX));
      const int bottom = std::min(deviceH, toDeviceUp(part.y() + part.height() + g.scrollY));
      if (right <= left || bottom <= top) continue;
      const QRect source(left, top, right - left, bottom - top);
      const QPoint at(left - toDevice(g.scrollX), top - toDevice(g.scrollY));
      if (!ratio.one()) {
        // One image pixel on one device pixel: the painter counts in them.
        painter.save();
        painter.scale(double(ratio.den) / ratio.num, double(ratio.den) / ratio.num);
      }
      if (!scaled) {
        painter.drawImage(at, image, source);
      } else {
        const size_t need = size_t(source.width()) * size_t(source.height());
        if (scratch_.size() < need) scratch_.resize(need);
        scaler_.Scale(framebuffer_.row(0), fw, source.x(), source.y(), source.width(),
                      source.height(), scratch_.data(), source.width());
        const QImage piece(reinterpret_cast<const uchar*>(scratch_.data()), source.width(),
                           source.height(), source.width() * 4, QImage::Format_RGB32);
        painter.drawImage(at, piece);
      }
      if (!ratio.one()) painter.restore();
    }
  }
  if (selection_) {
    // Three one-pixel frames, each one pixel larger than the one before.
    QRect r(QPoint(selection_->left, selection_->top),
            QPoint(selection_->right - 1, selection_->bottom - 1));
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < 3; ++i) {
      painter.drawRect(r.adjusted(0, 0, -1, -1));
      r.adjust(-1, -1, 1, 1);
    }
  }
}

void ViewWidget::Key(QKeyEvent* event, bool down) {
  if (!input_) return;
  KeyStroke k;
  k.down = down;
  k.autoRepeat = event->isAutoRepeat();
  k.keysym = event->nativeVirtualKey();
  k.keycode = event->nativeScanCode();
  k.state = event->nativeModifiers();
  input_->Key(k);
}

void ViewWidget::keyPressEvent(QKeyEvent* event) { Key(event, true); }
void ViewWidget::keyReleaseEvent(QKeyEvent* event) { Key(event, false); }

void ViewWidget::focusInEvent(QFocusEvent*) {
  if (grab_) grabKeyboard();
  if (input_) input_->FocusIn();
}

void ViewWidget::focusOutEvent(QFocusEvent*) {
  // grab_ stays set, so the next focus-in takes the keyboard again.
  if (grab_) releaseKeyboard();
  if (input_) input_->FocusOut();
}

KeyFlags ViewWidget::Flags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) const {
  KeyFlags f = 0;
  if (buttons & Qt::LeftButton) f |= 0x1;
  if (buttons & Qt::RightButton) f |= 0x2;
  if (buttons & Qt::MiddleButton) f |= 0x10;
  if (modifiers & Qt::ShiftModifier) f |= 0x4;
  if (modifiers & Qt::ControlModifier) f |= 0x8;
  return f;
}

namespace {
std::optional<MouseButton> Which(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton:
      return MouseButton::Left;
    case Qt::MiddleButton:
      return MouseButton::Middle;
    case Qt::RightButton:
      return MouseButton::Right;
    default:
      return std::nullopt;
  }
}
}  // namespace

void ViewWidget::Button(QMouseEvent* event, bool down) {
  const QPoint p = event->position().toPoint();
  if (hooks_.pointer) hooks_.pointer(p.x(), p.y());
  auto b = Which(event->button());
  if (!input_ || !b) return;
  // On a release Qt has already taken the released button out of buttons(), so letting go of left
  // while right is held passes 0x2.
  KeyFlags f = Flags(event->buttons(), event->modifiers());
  if (down) {
    input_->ButtonDown(*b, p.x(), p.y(), f);
  } else {
    input_->ButtonUp(*b, p.x(), p.y(), f);
  }
}

void ViewWidget::mousePressEvent(QMouseEvent* event) {
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  Button(event, true);
}
void ViewWidget::mouseReleaseEvent(QMouseEvent* event) { Button(event, false); }
// Qt sends this in place of the second press, so it counts as a press; otherwise the release that
// follows would have no matching ButtonDown.
void ViewWidget::mouseDoubleClickEvent(QMouseEvent* event) { Button(event, true); }

void ViewWidget::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (hooks_.pointer) hooks_.pointer(p.x(), p.y());
  if (input_) input_->Move(p.x(), p.y(), Flags(event->buttons(), event->modifiers()));
}

// The view does not keep the pointer while it stands in an edge zone, so
// leaving it reports a position outside: the auto-scroll stops there
// instead of running on to the end on the last zone it saw.
void ViewWidget::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (hooks_.pointer) hooks_.pointer(-1, -1);
}

void ViewWidget::wheelEvent(QWheelEvent* event) {
  // Accepted even if the turn is ignored below, so that it does not travel on to the parent
  // widget.
  event->accept();
  if (!input_) return;
  const QPoint p = event->position().toPoint();
  // Only turns over the part of the desktop the view shows count.
  const ViewGeometry& g = hooks_.geometry();
  if (p.x() < 0 || p.y() < 0 || p.x() >= g.visibleWidth || p.y() >= g.visibleHeight) return;
  // Fine-grained wheels report fractions of a notch; the host gets whole
  // notches of 120, each one as soon as it is complete.
  wheelRest_ += event->angleDelta().y();
  const KeyFlags flags = Flags(event->buttons(), event->modifiers());
  // Three turns of 50 add up to 150: one step of 120 goes out and 30 stays for the next event. A
  // turn of -250 sends -120 twice and leaves -10.
  while (wheelRest_ >= kWheelNotch || wheelRest_ <= -kWheelNotch) {
    const int step = wheelRest_ > 0 ? kWheelNotch : -kWheelNotch;
    wheelRest_ -= step;
    input_->Wheel(step, p.x(), p.y(), flags);
    // The Wheel call may have led to input_ being cleared, so it is checked again before the next
    // notch.
    if (!input_) return;
  }
}

}  // namespace zarvik::ui

namespace zarvik::ui {

namespace {
std::vector<std::string> LocalPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data && data->hasUrls())
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  return paths;
}
}  // namespace

void ViewWidget::SetFileDrop(std::function<void(const std::vector<std::string>&)> drop) {
  drop_ = std::move(drop);
  setAcceptDrops(bool(drop_));
}

void ViewWidget::dragEnterEvent(QDragEnterEvent* event) {
  // Qt delivers the drop only if the drag was accepted here, so a drag without local files is
  // refused from the start.
  if (drop_ && !LocalPaths(event->mimeData()).empty()) event->acceptProposedAction();
}

void ViewWidget::dropEvent(QDropEvent* event) {
  const std::vector<std::string> paths = LocalPaths(event->mimeData());
  if (!drop_ || paths.empty()) return;
  event->acceptProposedAction();
  drop_(paths);
}

}  // namespace zarvik::ui
