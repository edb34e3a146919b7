// The view as the input and the host see it: its timers, focus and keyboard
// grab, the area-pick frame, the cursor over it (drawing, picking, the
// host's, the technician's choice), and the bell.
#include <QCursor>
#include <optional>

#include "zarvik/protocol/client_connection.h"
#include "zarvik/ui/frame_window.h"
#include "zarvik/ui/toolbar_glyphs.h"
#include "zarvik/ui/view_widget.h"

namespace zarvik::ui {

void SessionWindows::SetViewTimer(uintptr_t id, unsigned milliseconds) {
  viewTarget_.SetTimer(id, milliseconds);
}
void SessionWindows::KillViewTimer(uintptr_t id) { viewTarget_.KillTimer(id); }
void SessionWindows::SetSelectionFrame(std::optional<ViewRect> frame) {
  if (view_) view_->SetSelectionFrame(frame);
}
void SessionWindows::TakeFocus() {
  if (view_) view_->setFocus(Qt::OtherFocusReason);
}
void SessionWindows::SetKeyboardGrab(bool on) {
  if (view_) view_->SetKeyboardGrab(on);
}
bool SessionWindows::HasFocus() const { return view_ && view_->hasFocus(); }
bool SessionWindows::HasKeyboardFocus() const {
  return HasFocus() || (frame_ && frame_->isActiveWindow());
}

void SessionWindows::SetPickCursor(bool on) {
  pickCursor_ = on;
  UpdateViewCursor();
}

void SessionWindows::SetDrawingCursor(std::optional<QCursor> cursor) {
  drawingCursor_ = std::move(cursor);
  UpdateViewCursor();
}

void SessionWindows::UpdateViewCursor() {
  if (!view_) return;
  if (drawingCursor_) {
    view_->setCursor(*drawingCursor_);
  } else if (pickCursor_) {
    view_->setCursor(PickCursor());
  } else if (remoteCursorChosen_) {
    // The host names a standard cursor (kind 1); any other reference is
    // meaningless outside the host's own desktop and shows the arrow.
    const protocol::SessionState& st = conn_.state();
    view_->setCursor(st.remoteCursorKind() == 1 ? SystemCursor(uint16_t(st.remoteCursorId()))
                                                : QCursor(Qt::ArrowCursor));
  } else {
    view_->setCursor(ViewCursor(conn_.options().localCursorKind));
  }
}

void SessionWindows::RemoteCursorChanged() {
  remoteCursorChosen_ = true;
  UpdateViewCursor();
}

void SessionWindows::Bell() {
  PlayBell();
  if (frame_ && conn_.options().deiconifyOnBell && frame_->isMinimized()) {
    conn_.SetDormant(false);
    RestoreFrame();
  }
}

}  // namespace zarvik::ui
