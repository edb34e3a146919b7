// The frame's layout: its size against the desktop and the monitors, the
// view area under the toolbar, the scroll bars and scrolling (by bar, by
// pointer at the edge, by the host's resize), and remote areas repainted.
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

#include "zarvik/common/log.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/ui/frame_window.h"
#include "zarvik/ui/scroll_window.h"
#include "zarvik/ui/view_geometry.h"
#include "zarvik/ui/view_widget.h"

namespace zarvik::ui {

using namespace platform;

void SessionWindows::SetTitle(const std::string& title) {
  if (frame_) frame_->setWindowTitle(QString::fromStdString(title));
}

void SessionWindows::FitFrameToDesktop(bool centre) {
  if (!frame_) return;
  ViewerOptions& o = conn_.options();
  geometry_.remoteWidth = conn_.state().desktopWidth();
  geometry_.remoteHeight = conn_.state().desktopHeight();
  // A desktop that changed its size gets the window mode applied again.
  const bool resized =
      !centre && fittedWidth_ > 0 &&
      (fittedWidth_ != geometry_.remoteWidth || fittedHeight_ != geometry_.remoteHeight);
  fittedWidth_ = geometry_.remoteWidth;
  fittedHeight_ = geometry_.remoteHeight;
  if (o.fullScreen) {
    PlaceFullScreenFrame();
    if (resized) ApplyWindowMode(true);
    return;
  }
  QScreen* screen = frame_->screen() ? frame_->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect work = screen->availableGeometry();
  Log::Get().Print(2, "Screen work area is %d x %d\n", work.width(), work.height());

  int viewW = geometry_.remoteWidth, viewH = geometry_.remoteHeight;
  {
    const PixelRatio ratio = ViewPixelRatio();
    int nx = o.scaling ? o.scaleNumX : 1, dx = o.scaling ? o.scaleDenX : 1;
    int ny = o.scaling ? o.scaleNumY : 1, dy = o.scaling ? o.scaleDenY : 1;
    DeviceToWindowScale(ratio, nx, dx);
    DeviceToWindowScale(ratio, ny, dy);
    if (dx > 0 && dy > 0) {
      viewW = int(int64_t(viewW) * nx / dx);
      viewH = int(int64_t(viewH) * ny / dy);
    }
  }
  // What the frame adds around the view: the window manager's frame (known
  // once shown; a typical title bar before), the menu and the toolbar.
  int decoW = 0, decoH = 0;
  if (frame_->isVisible()) {
    decoW = frame_->frameGeometry().width() - frame_->geometry().width();
    decoH = frame_->frameGeometry().height() - frame_->geometry().height();
  } else {
    decoW = 2 * frame_->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
    decoH = frame_->style()->pixelMetric(QStyle::PM_TitleBarHeight) + decoW;
  }
  int menuH = frame_->menuBar()->sizeHint().height();
  int toolH = o.showToolbar && toolbar_ ? toolbar_->sizeHint().height() : 0;
  if (strip_ && !strip_->isHidden()) toolH += strip_->sizeHint().height();
  FrameSizeInput in;
  in.viewWidth = viewW;
  in.viewHeight = viewH;
  in.extraWidth = decoW;
  in.extraHeight = decoH + menuH + toolH;
  in.workWidth = work.width();
  in.workHeight = work.height();
  in.scrollBarExtent = scroll_->barExtent();
  FrameSize size = ComputeFrameSize(in);
  int clientW = size.width - decoW, clientH = size.height - decoH;

  int x, y;
  if (centre) {
    x = work.x() + (work.width() - size.width) / 2;
    y = work.y() + (work.height() - size.height) / 2;
  } else {
    QRect now = frame_->isMaximized() || frame_->isMinimized() ? frame_->normalGeometry()
                                                               : frame_->frameGeometry();
    x = now.x();
    y = now.y();
    if (x + size.width > work.right() + 1) x = work.right() + 1 - size.width;
    if (y + size.height > work.bottom() + 1) y = work.bottom() + 1 - size.height;
  }
  // Never with its title bar above or its edge left of the work area.
  x = std::max(x, work.x());
  y = std::max(y, work.y());
  if (frame_->isMinimized()) {
    frame_->showNormal();
  } else if (frame_->isMaximized()) {
    frame_->showMaximized();
  } else {
    frame_->resize(clientW, clientH);
    frame_->move(x, y);
    frame_->show();
    // The window manager's frame may differ from the guess: once it is
    // known, the frame is moved (and cut) to lie inside the work area.
    placementWorkArea_ = work;
    CheckPlacementLater();
    KeepFrameInsideWorkArea();
  }
  frame_->raise();
  frame_->activateWindow();
  LayoutViewArea();
  TakeFocus();
  if (resized) ApplyWindowMode(true);
}

void SessionWindows::KeepFrameInsideWorkArea() {
  if (placementChecks_ <= 0 || !frame_ || !frame_->isVisible() || conn_.options().fullScreen ||
      frame_->isMaximized() || frame_->isMinimized())
    return;
  const QRect outer = frame_->frameGeometry(), inner = frame_->geometry();
  if (outer == inner) return;  // not framed yet
  const QRect work = placementWorkArea_;
  if (work.contains(outer)) return;
  const int decoW = outer.width() - inner.width(), decoH = outer.height() - inner.height();
  const int w = std::min(outer.width(), work.width()), h = std::min(outer.height(), work.height());
  const int x = std::clamp(outer.x(), work.x(), work.x() + work.width() - w);
  const int y = std::clamp(outer.y(), work.y(), work.y() + work.height() - h);
  // The window's own rectangle, inside the frame the manager draws: moving
  // by the outer corner would depend on what Qt knows of that frame yet.
  frame_->setGeometry(x + (inner.x() - outer.x()), y + (inner.y() - outer.y()), w - decoW,
                      h - decoH);
}

// A window manager frames the window a moment after it is shown and tells
// nothing when it has: what Qt knows of the frame settles over the next
// events.  The placement is checked at each of them and every 100 ms until
// the framed window has stayed inside the work area for two checks (2 s at
// most).
void SessionWindows::CheckPlacementLater() {
  if (!frame_) return;
  if (!placementTimer_) {
    placementTimer_ = new QTimer(frame_);
    placementTimer_->setInterval(100);
    QObject::connect(placementTimer_, &QTimer::timeout, frame_, [this] {
      KeepFrameInsideWorkArea();
      const QRect outer = frame_->frameGeometry();
      const bool settled = outer != frame_->geometry() && placementWorkArea_.contains(outer) &&
                           outer == placementLast_;
      placementLast_ = outer;
      if (settled || --placementChecks_ <= 0) {
        placementChecks_ = 0;
        placementTimer_->stop();
      }
    });
  }
  placementChecks_ = 20;
  placementLast_ = QRect();
  placementTimer_->start();
}

PixelRatio SessionWindows::ViewPixelRatio() const {
  if (view_) return PixelRatioOf(view_->devicePixelRatioF());
  return PixelRatioOf(frame_ ? frame_->devicePixelRatioF() : 1.0);
}

void SessionWindows::LayoutViewArea() {
  gui_.Check();
  if (!frame_ || !scroll_ || !view_) return;
  ViewerOptions& o = conn_.options();
  if (toolbar_) toolbar_->setVisible(o.showToolbar);
  if (strip_) strip_->SetWindowed(!o.fullScreen);
  geometry_.remoteWidth = conn_.state().desktopWidth();
  geometry_.remoteHeight = conn_.state().desktopHeight();
  LayoutInput in;
  in.zoomMode = o.zoomMode;
  in.remoteWidth = geometry_.remoteWidth;
  in.remoteHeight = geometry_.remoteHeight;
  in.areaWidth = scroll_->width();
  in.areaHeight = scroll_->height();
  in.scrollBarExtent = scroll_->barExtent();
  // The zoom of the options is to device pixels; the layout is in window
  // pixels, of which a HiDPI screen has fewer.
  const PixelRatio ratio = ViewPixelRatio();
  in.scaling = o.scaling || !ratio.one();
  in.scaleNumX = o.scaling ? o.scaleNumX : 1;
  in.scaleDenX = o.scaling ? o.scaleDenX : 1;
  in.scaleNumY = o.scaling ? o.scaleNumY : 1;
  in.scaleDenY = o.scaling ? o.scaleDenY : 1;
  DeviceToWindowScale(ratio, in.scaleNumX, in.scaleDenX);
  DeviceToWindowScale(ratio, in.scaleNumY, in.scaleDenY);
  in.scrollX = geometry_.scrollX;
  in.scrollY = geometry_.scrollY;
  in.fullScreen = o.fullScreen;
  in.minimized = frame_->isMinimized();
  LayoutResult r = ComputeLayout(in);
  if (r.stopped) return;
  if (ratio.one()) {
    o.scaling = r.scaling;
    o.scaleNumX = r.scaleNumX;
    o.scaleDenX = r.scaleDenX;
    o.scaleNumY = r.scaleNumY;
    o.scaleDenY = r.scaleDenY;
  } else {
    int nx = r.scaling ? r.scaleNumX : 1, dx = r.scaling ? r.scaleDenX : 1;
    int ny = r.scaling ? r.scaleNumY : 1, dy = r.scaling ? r.scaleDenY : 1;
    WindowToDeviceScale(ratio, nx, dx);
    WindowToDeviceScale(ratio, ny, dy);
    o.scaling = nx != dx || ny != dy;
    o.scaleNumX = o.scaling ? nx : 1;
    o.scaleDenX = o.scaling ? dx : 1;
    o.scaleNumY = o.scaling ? ny : 1;
    o.scaleDenY = o.scaling ? dy : 1;
  }
  scroll_->SetBars(r.horizontalBar, r.verticalBar);

  const int oldX = geometry_.scrollX, oldY = geometry_.scrollY;
  geometry_.scaling = r.scaling;
  geometry_.scaleNumX = r.scaleNumX;
  geometry_.scaleDenX = r.scaleDenX;
  geometry_.scaleNumY = r.scaleNumY;
  geometry_.scaleDenY = r.scaleDenY;
  geometry_.scaledWidth = r.scaledWidth;
  geometry_.scaledHeight = r.scaledHeight;
  geometry_.visibleWidth = r.visibleWidth;
  geometry_.visibleHeight = r.visibleHeight;
  geometry_.scrollX = r.scrollX;
  geometry_.scrollY = r.scrollY;
  geometry_.fullScreen = o.fullScreen;
  geometry_.originX = r.viewX;
  geometry_.originY = r.viewY;
  geometry_.pixelNum = ratio.num;
  geometry_.pixelDen = ratio.den;
  view_->setGeometry(r.viewX, r.viewY, r.visibleWidth, r.visibleHeight);
  view_->show();
  if (o.zoomMode == 0 || o.zoomMode == -1) {
    view_->update();
  } else if (oldX != r.scrollX || oldY != r.scrollY) {
    view_->scroll(oldX - r.scrollX, oldY - r.scrollY);
  }
  if (o.zoomMode != 0) RefreshScrollBars();
  if (hooks_.layoutChanged) hooks_.layoutChanged();
}

bool SessionWindows::ScrollViewBy(int dx, int dy) {
  dx = ClampScroll(dx, geometry_.scrollX, geometry_.scaledWidth, geometry_.visibleWidth);
  dy = ClampScroll(dy, geometry_.scrollY, geometry_.scaledHeight, geometry_.visibleHeight);
  if (dx == 0 && dy == 0) return false;
  geometry_.scrollX += dx;
  geometry_.scrollY += dy;
  if (view_) view_->scroll(-dx, -dy);
  RefreshScrollBars();
  return true;
}

void SessionWindows::RefreshScrollBars() {
  if (!scroll_ || conn_.options().fullScreen) return;
  QScrollBar* h = scroll_->horizontalBar();
  QScrollBar* v = scroll_->verticalBar();
  h->setRange(0, std::max(0, geometry_.scaledWidth - geometry_.visibleWidth));
  h->setPageStep(std::max(1, geometry_.visibleWidth));
  h->setSingleStep(2);
  h->setValue(geometry_.scrollX);
  v->setRange(0, std::max(0, geometry_.scaledHeight - geometry_.visibleHeight));
  v->setPageStep(std::max(1, geometry_.visibleHeight));
  v->setSingleStep(2);
  v->setValue(geometry_.scrollY);
}

void SessionWindows::ResizeDesktop(int width, int height) {
  geometry_.remoteWidth = width;
  geometry_.remoteHeight = height;
  FitFrameToDesktop(false);
}

void SessionWindows::RepaintRemoteRects(const std::vector<fb::Rect>& rects) {
  gui_.Check();
  if (!view_) return;
  for (const fb::Rect& r : rects) {
    ViewRect v = RemoteToViewRect(geometry_, r.x, r.y, r.x + r.w, r.y + r.h);
    view_->update(QRect(QPoint(v.left, v.top), QPoint(v.right - 1, v.bottom - 1)));
  }
  if (repaintObserver_) repaintObserver_(rects);
}

void SessionWindows::OnScroll(bool horizontal, int code, int thumb) {
  if (conn_.options().zoomMode == 0) return;
  if (horizontal) {
    int step = ScrollStep(code, geometry_.visibleWidth, geometry_.scrollX, thumb);
    ScrollViewBy(step, 0);
  } else {
    int step = ScrollStep(code, geometry_.visibleHeight, geometry_.scrollY, thumb);
    ScrollViewBy(0, step);
  }
}

void SessionWindows::OnPointer(int x, int y) {
  if (!conn_.options().autoScroll) return;
  autoScrollZone_ = EdgeZoneOf(x, y, geometry_.visibleWidth, geometry_.visibleHeight);
  if (autoScrollZone_ <= 0) {
    viewTarget_.KillTimer(timer::kAutoScroll);
  } else {
    viewTarget_.SetTimer(timer::kAutoScroll, timer::kAutoScrollMs);
  }
}

bool SessionWindows::autoScrolling() const { return viewTarget_.TimerRunning(timer::kAutoScroll); }

void SessionWindows::AutoScrollTick() {
  int dx, dy;
  ZoneDirection(autoScrollZone_, dx, dy);
  if (!ScrollViewBy(dx, dy)) viewTarget_.KillTimer(timer::kAutoScroll);
}

}  // namespace zarvik::ui
