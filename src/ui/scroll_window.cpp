#include "zarvik/ui/scroll_window.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyle>

#include "zarvik/ui/view_geometry.h"

namespace zarvik::ui {

void ScrollWindow::mouseMoveEvent(QMouseEvent* event) {
  if (hooks_.pointer) hooks_.pointer(event->position().toPoint());
  QWidget::mouseMoveEvent(event);
}

ScrollWindow::ScrollWindow(Hooks hooks, QWidget* parent)
    : QWidget(parent),
      hooks_(std::move(hooks)),
      hbar_(new QScrollBar(Qt::Horizontal, this)),
      vbar_(new QScrollBar(Qt::Vertical, this)),
      corner_(new QWidget(this)) {
  setAutoFillBackground(true);
  setMouseTracking(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::black);
  setPalette(p);
  // The square between the two bars belongs to the window's furniture, not
  // to the black desktop area: it wears the window background.
  corner_->setObjectName("scrollCorner");
  corner_->setAutoFillBackground(true);
  QPalette cp = corner_->palette();
  cp.setColor(QPalette::Window, QGuiApplication::palette().color(QPalette::Window));
  corner_->setPalette(cp);
  hbar_->hide();
  vbar_->hide();
  corner_->hide();
  connect(hbar_, &QScrollBar::actionTriggered, this, [this](int a) { Action(hbar_, true, a); });
  connect(vbar_, &QScrollBar::actionTriggered, this, [this](int a) { Action(vbar_, false, a); });
}

int ScrollWindow::barExtent() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent); }

void ScrollWindow::SetBars(bool horizontal, bool vertical) {
  hbar_->setVisible(horizontal);
  vbar_->setVisible(vertical);
  PlaceBars();
}

void ScrollWindow::PlaceBars() {
  const int e = barExtent();
  const int w = width(), h = height();
  const bool hv = hbar_->isVisibleTo(this), vv = vbar_->isVisibleTo(this);
  hbar_->setGeometry(0, h - e, w - (vv ? e : 0), e);
  vbar_->setGeometry(w - e, 0, e, h - (hv ? e : 0));
  corner_->setGeometry(w - e, h - e, e, e);
  corner_->setVisible(hv && vv);
  if (hv && vv) corner_->raise();
}

void ScrollWindow::resizeEvent(QResizeEvent*) {
  PlaceBars();
  if (hooks_.resized) hooks_.resized();
}

void ScrollWindow::Action(QScrollBar* bar, bool horizontal, int action) {
  int code = -1;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      code = SB_LINEUP;
      break;
    case QAbstractSlider::SliderSingleStepAdd:
      code = SB_LINEDOWN;
      break;
    case QAbstractSlider::SliderPageStepSub:
      code = SB_PAGEUP;
      break;
    case QAbstractSlider::SliderPageStepAdd:
      code = SB_PAGEDOWN;
      break;
    case QAbstractSlider::SliderMove:
      code = SB_THUMBTRACK;
      break;
    case QAbstractSlider::SliderToMinimum:
      code = SB_TOP;
      break;
    case QAbstractSlider::SliderToMaximum:
      code = SB_BOTTOM;
      break;
    default:
      code = SB_ENDSCROLL;
      break;
  }
  // Qt has already moved sliderPosition when it emits the action, but value still holds the old
  // offset.
  if (hooks_.scroll) hooks_.scroll(horizontal, code, bar->sliderPosition());
  // The bar shows the view's offset (set by the owner), not the position the
  // action would have chosen.
  bar->setSliderPosition(bar->value());
}

}  // namespace zarvik::ui
