#include "drawing/qt_drawing_windows.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <chrono>

#include "zarvik/features/window_contracts.h"
#include "zarvik/session/language.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/ui/frame_window.h"
#include "zarvik/ui/nested_loop.h"
#include "zarvik/ui/qt_feature_shell.h"
#include "zarvik/ui/toolbar_glyphs.h"

namespace zarvik::ui {

DrawingOverlay* QtDrawingWindows::Overlay() {
  if (overlay_) return overlay_;
  SessionWindows* w = shell_.windows();
  if (!w || !w->view()) return nullptr;
  overlay_ = new DrawingOverlay(w->view(), [w] { return w->geometry(); });
  w->SetRemoteRepaintObserver([overlay = overlay_](const std::vector<fb::Rect>& rects) {
    if (overlay) overlay->RemotePainted(rects);
  });
  return overlay_;
}

void QtDrawingWindows::AttachDrawing(features::DrawingEvents* events) {
  if (!pointer_) {
    if (!events) return;
    pointer_ = std::make_unique<DrawingPointer>([this] {
      SessionWindows* w = shell_.windows();
      return w ? w->geometry() : ViewGeometry{};
    });
  }
  pointer_->SetEvents(events);
  SessionWindows* w = shell_.windows();
  if (events && w && w->input()) w->input()->input().pointer().SetDrawing(pointer_.get());
}

void QtDrawingWindows::DrawFreehandPoint(int x, int y, const features::DrawingPen& pen) {
  if (DrawingOverlay* o = Overlay()) o->FreehandPoint(x, y, pen);
}

void QtDrawingWindows::EndFreehandStroke() {
  if (DrawingOverlay* o = Overlay()) o->EndStroke();
}

void QtDrawingWindows::DrawRubberBand(features::LocalShape shape, int x0, int y0, int x1, int y1,
                                      const features::DrawingPen& pen) {
  if (DrawingOverlay* o = Overlay()) o->RubberBand(shape, x0, y0, x1, y1, pen);
}

void QtDrawingWindows::FinishRubberBand() {
  if (DrawingOverlay* o = Overlay()) o->FinishBand();
}

void QtDrawingWindows::DropRubberBand() {
  if (DrawingOverlay* o = Overlay()) o->DropBand();
}

void QtDrawingWindows::ClearLocalShapes() {
  if (overlay_) overlay_->Clear();
}

void QtDrawingWindows::SetDrawingCursor(int cursorId) {
  if (SessionWindows* w = shell_.windows())
    w->SetDrawingCursor(cursorId ? std::optional<QCursor>(ResourceCursor(cursorId)) : std::nullopt);
}

void QtDrawingWindows::InputControlChanged(bool on) {
  SessionWindows* w = shell_.windows();
  if (!w) return;
  if (w->input()) w->input()->SetControlOff(!on);
  for (QAction* a : {w->toolbarButton(cmd::kInputControl), w->action(cmd::kInputControl)})
    if (a) a->setChecked(on);
}

void QtDrawingWindows::LeavePointerTrace() {
  SessionWindows* w = shell_.windows();
  if (!w) return;
  if (w->input()) w->input()->input().pointer().LeavePointerTrace();
  if (QAction* a = w->action(cmd::kPointerTrace)) a->setChecked(false);
}

std::optional<int> QtDrawingWindows::PopupDrawingMenu(
    const std::vector<features::DrawingMenuItem>& items) {
  QMenu menu(shell_.frame());
  for (const auto& item : items) {
    QAction* a = menu.addAction(QString::fromStdString(Localized(item.text)));
    a->setCheckable(true);
    a->setChecked(item.checked);
    a->setData(item.id);
    if (item.swatch) {
      QPixmap swatch(16, 16);
      swatch.fill(PenOf({*item.swatch, 1}).color());
      QPainter frame(&swatch);  // a white pen must show on a white menu
      frame.setPen(Qt::gray);
      frame.drawRect(0, 0, 15, 15);
      frame.end();
      a->setIcon(QIcon(swatch));
      a->setIconVisibleInMenu(true);
    }
  }
  QAction* chosen;
  {
    NestedLoop nested(menu.parentWidget(), &menu);
    chosen = menu.exec(QCursor::pos());
  }
  if (!chosen) return std::nullopt;
  return chosen->data().toInt();
}

void QtDrawingWindows::AfterDrawingWait(unsigned milliseconds, std::function<void()> then) {
  if (!waits_) waits_ = std::make_unique<QObject>();
  QTimer::singleShot(std::chrono::milliseconds(milliseconds), waits_.get(), std::move(then));
}

void AddDrawingWindows(features::WindowContracts& contracts, QtShell& shell) {
  contracts.Provide<features::DrawingWindows>(std::make_shared<QtDrawingWindows>(shell));
}

}  // namespace zarvik::ui
