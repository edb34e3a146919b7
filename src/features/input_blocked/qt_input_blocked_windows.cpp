#include "input_blocked/qt_input_blocked_windows.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <mutex>

#include "zarvik/features/window_contracts.h"
#include "zarvik/framebuffer/framebuffer.h"
#include "zarvik/session/resources.h"
#include "zarvik/ui/frame_window.h"
#include "zarvik/ui/qt_feature_shell.h"
#include "zarvik/ui/view_widget.h"

namespace zarvik::ui {

void DrawBlockedNotice(fb::Framebuffer& framebuffer, int viewWidth, int viewHeight) {
  std::lock_guard<std::mutex> lock(framebuffer.mutex());
  if (framebuffer.width() <= 0 || framebuffer.height() <= 0) return;
  DarkenFramebufferLocked(framebuffer);
  QImage image(reinterpret_cast<uchar*>(framebuffer.row(0)), framebuffer.width(),
               framebuffer.height(), framebuffer.width() * 4, QImage::Format_RGB32);
  QPainter p(&image);
  p.setFont(OverlayFont());
  p.setPen(Qt::white);
  const int width = std::min(viewWidth, framebuffer.width());
  const int top = viewHeight / 2 - 30;
  p.drawText(QRect(0, top, width, std::max(0, framebuffer.height() - top)),
             Qt::AlignHCenter | Qt::AlignTop,
             QString::fromStdString(res::LoadString(res::IDS_INPUT_BLOCKED)));
}

void QtInputBlockedWindows::ShowBlockedOverlay() {
  // Only the shell is used: the posted work is dropped when the shell goes.
  shell_.PostGui([&shell = shell_] {
    SessionWindows* w = shell.windows();
    if (!w || !w->view() || !w->framebuffer()) return;
    DrawBlockedNotice(*w->framebuffer(), w->view()->width(), w->view()->height());
    w->view()->update();
  });
}

void AddInputBlockedWindows(features::WindowContracts& contracts, QtShell& shell) {
  contracts.Provide<features::InputBlockedWindows>(std::make_shared<QtInputBlockedWindows>(shell));
}

}  // namespace zarvik::ui
