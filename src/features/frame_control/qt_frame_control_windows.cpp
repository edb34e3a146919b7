#include "frame_control/qt_frame_control_windows.h"

#include <QEvent>
#include <QPainter>

#include "zarvik/features/window_contracts.h"
#include "zarvik/session/resources.h"
#include "zarvik/ui/frame_window.h"
#include "zarvik/ui/qt_feature_shell.h"
#include "zarvik/ui/view_widget.h"

namespace zarvik::ui {

RestoreOverlay::RestoreOverlay(QWidget* view) : QWidget(view) {
  setObjectName("DrawSesssionRestoreTextWindow");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setGeometry(view->rect());
  view->installEventFilter(this);
}

bool RestoreOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize)
    setGeometry(static_cast<QWidget*>(parent())->rect());
  return false;
}

void RestoreOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(OverlayFont());
  p.setPen(Qt::white);
  const QString text = QString::fromStdString(res::LoadString(res::IDS_RESTORING_SESSION));
  const int top = height() / 2 - 30;
  p.drawText(QRect(0, top, width(), height() - top), Qt::AlignHCenter | Qt::AlignTop, text);
}

QtFrameControlWindows::~QtFrameControlWindows() {
  if (overlay_) delete overlay_.data();
}

void QtFrameControlWindows::ShowRestoreOverlay() {
  SessionWindows* w = shell_.windows();
  if (!w || !w->view()) return;
  if (w->framebuffer()) DarkenFramebuffer(*w->framebuffer());
  if (!overlay_) overlay_ = new RestoreOverlay(w->view());
  overlay_->raise();
  overlay_->show();
  w->view()->update();
}

void AddFrameControlWindows(features::WindowContracts& contracts, QtShell& shell) {
  contracts.Provide<features::FrameControlWindows>(std::make_shared<QtFrameControlWindows>(shell));
}

}  // namespace zarvik::ui
