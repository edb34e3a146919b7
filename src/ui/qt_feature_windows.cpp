#include "zarvik/ui/qt_feature_windows.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include "zarvik/framebuffer/framebuffer.h"
#include "zarvik/session/ids.h"
#include "zarvik/ui/frame_window.h"
#include "zarvik/ui/gui_thread.h"
#include "zarvik/ui/launcher_dialog.h"
#include "zarvik/ui/nested_loop.h"
#include "zarvik/ui/options_dialog.h"
#include "zarvik/ui/process_list_dialog.h"
#include "zarvik/ui/toolbar_glyphs.h"
#include "zarvik/ui/view_widget.h"

namespace zarvik::ui {

// ------------------------------------------------------------ the windows

QtFeatureWindows::QtFeatureWindows(std::function<SessionWindows*()> windows)
    : windows_(std::move(windows)) {}

QtFeatureWindows::~QtFeatureWindows() {
  if (launcher_) delete launcher_.data();
  if (processList_) delete processList_.data();
  if (options_) delete options_.data();
}

}  // namespace zarvik::ui

namespace zarvik::ui {

void QtFeatureWindows::AcceptDrops(std::function<void(const std::vector<std::string>&)> drop) {
  auto apply = [this, drop = std::move(drop)] {
    // The windows are looked up when the task runs, not when it was posted. If there is no view by
    // then, the handler is not installed.
    if (SessionWindows* w = windows_(); w && w->view()) w->view()->SetFileDrop(drop);
  };
  // On the GUI thread the handler is in place on return; from another thread it follows once the
  // event loop gets to it.
  if (OnGuiThread()) {
    apply();
  } else {
    PostToGui(std::move(apply));
  }
}

}  // namespace zarvik::ui

// ------------------------------------------ favourites, processes, options

namespace zarvik::ui {

namespace {

// Gives dialogs their owner. Without session windows it is null, and the dialog becomes a window
// of its own.
QWidget* FrameOf(const std::function<SessionWindows*()>& windows) {
  SessionWindows* w = windows();
  return w ? w->frame() : nullptr;
}

}  // namespace

void QtFeatureWindows::OpenLauncher(features::LauncherEvents& events) {
  launcher_ = new LauncherDialog(events, FrameOf(windows_));
  // Remembered so that CloseDialogsOf() can tell whose dialog this is.
  launcherEvents_ = &events;
  launcher_->show();
}

void QtFeatureWindows::RaiseLauncher() {
  if (launcher_) launcher_->Raise();
}

void QtFeatureWindows::OpenProcessList(features::ProcessListEvents& events) {
  processList_ = new ProcessListDialog(events, FrameOf(windows_));
  processListEvents_ = &events;
  processList_->show();
}

void QtFeatureWindows::RaiseProcessList() {
  if (processList_) processList_->Raise();
}

void QtFeatureWindows::ShowProcesses(std::vector<features::ProcessRow> rows) {
  PostToGui([this, alive = std::weak_ptr<int>(alive_), rows = std::move(rows)] {
    // The task may run after this object is gone. The weak pointer shows that before any member is
    // touched.
    if (!alive.lock()) return;
    if (processList_) processList_->SetRows(rows);
  });
}

void QtFeatureWindows::OpenOptions(features::OptionsEvents& events) {
  options_ = new OptionsDialog(events, FrameOf(windows_));
  optionsEvents_ = &events;
  options_->show();
}

void QtFeatureWindows::RaiseOptions() {
  if (options_) options_->Raise();
}

// Closes the launcher, process list and options dialogs opened for this receiver, matched by
// address. Pass the same interface pointer that was given to the Open call: an object with several
// base classes can have a different address for each.
void QtFeatureWindows::CloseDialogsOf(const void* events) {
  if (launcher_ && launcherEvents_ == events) launcher_->Forget();
  if (processList_ && processListEvents_ == events) processList_->Forget();
  if (options_ && optionsEvents_ == events) options_->Forget();
}

}  // namespace zarvik::ui

// ---------------------------------------------------------------- drawing

namespace zarvik::ui {

// Creates the drawing layer on first use and returns null while there is no view to lay it on.
DrawingOverlay* QtFeatureWindows::Overlay() {
  if (drawingOverlay_) return drawingOverlay_;
  SessionWindows* w = windows_();
  if (!w || !w->view()) return nullptr;
  drawingOverlay_ = new DrawingOverlay(w->view(), [w] { return w->geometry(); });
  // Registered together with the overlay, so that it learns which areas the remote side has
  // repainted.
  w->SetRemoteRepaintObserver([overlay = drawingOverlay_](const std::vector<fb::Rect>& rects) {
    if (overlay) overlay->RemotePainted(rects);
  });
  return drawingOverlay_;
}

// The pointer handler is made on the first attach and then kept. Detaching with null only takes
// away its receiver, because the input still holds a plain pointer to the handler.
void QtFeatureWindows::AttachDrawing(features::DrawingEvents* events) {
  if (!drawingPointer_) {
    if (!events) return;
    drawingPointer_ = std::make_unique<DrawingPointer>([this] {
      SessionWindows* w = windows_();
      // Asked for on each use, so the drawing follows later changes of the view; without windows a
      // default geometry stands in.
      return w ? w->geometry() : ViewGeometry{};
    });
  }
  drawingPointer_->SetEvents(events);
  SessionWindows* w = windows_();
  if (events && w && w->input()) w->input()->input().pointer().SetDrawing(drawingPointer_.get());
}

// Like the other stroke and band calls below, it creates the overlay when needed and does nothing
// without a view.
void QtFeatureWindows::DrawFreehandPoint(int x, int y, const features::DrawingPen& pen) {
  if (DrawingOverlay* o = Overlay()) o->FreehandPoint(x, y, pen);
}

void QtFeatureWindows::EndFreehandStroke() {
  if (DrawingOverlay* o = Overlay()) o->EndStroke();
}

void QtFeatureWindows::DrawRubberBand(features::LocalShape shape, int x0, int y0, int x1, int y1,
                                      const features::DrawingPen& pen) {
  if (DrawingOverlay* o = Overlay()) o->RubberBand(shape, x0, y0, x1, y1, pen);
}

void QtFeatureWindows::FinishRubberBand() {
  if (DrawingOverlay* o = Overlay()) o->FinishBand();
}

void QtFeatureWindows::DropRubberBand() {
  if (DrawingOverlay* o = Overlay()) o->DropBand();
}

void QtFeatureWindows::ClearLocalShapes() {
  // Does not go through Overlay(): if no layer exists, nothing was drawn and none should be
  // created just to clear it.
  if (drawingOverlay_) drawingOverlay_->Clear();
}

void QtFeatureWindows::SetDrawingCursor(int cursorId) {
  if (SessionWindows* w = windows_())
    w->SetDrawingCursor(cursorId ? std::optional<QCursor>(ResourceCursor(cursorId)) : std::nullopt);
}

void QtFeatureWindows::InputControlChanged(bool on) {
  SessionWindows* w = windows_();
  if (!w) return;
  // The input stores the opposite sense, control off, hence the negation.
  if (w->input()) w->input()->SetControlOff(!on);
  // The toolbar button and the menu action show the same state, so both are set; either may be
  // missing.
  for (QAction* a : {w->toolbarButton(cmd::kInputControl), w->action(cmd::kInputControl)})
    if (a) a->setChecked(on);
}

void QtFeatureWindows::LeavePointerTrace() {
  SessionWindows* w = windows_();
  if (!w) return;
  if (w->input()) w->input()->input().pointer().LeavePointerTrace();
  if (QAction* a = w->action(cmd::kPointerTrace)) a->setChecked(false);
}

std::optional<int> QtFeatureWindows::PopupDrawingMenu(
    const std::vector<features::DrawingMenuItem>& items) {
  QMenu menu(FrameOf(windows_));
  for (const auto& item : items) {
    QAction* a = menu.addAction(QString::fromStdString(item.text));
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

void QtFeatureWindows::AfterDrawingWait(unsigned milliseconds, std::function<void()> then) {
  // Serves as the timers' context object: once it is destroyed, pending waits no longer call their
  // function.
  if (!drawingWaits_) drawingWaits_ = std::make_unique<QObject>();
  QTimer::singleShot(std::chrono::milliseconds(milliseconds), drawingWaits_.get(), std::move(then));
}

}  // namespace zarvik::ui
