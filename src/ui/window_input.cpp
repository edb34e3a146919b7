#include "zarvik/ui/window_input.h"

namespace zarvik::ui {

InputGeometry SurfaceInputView::Geometry() const {
  const ViewGeometry g = surface_.Geometry();
  InputGeometry in;
  in.scrollX = g.scrollX;
  in.scrollY = g.scrollY;
  // The factors only count while scaling; a broken factor is treated as 1/1
  // rather than dividing by it.
  if (g.scaling && g.scaleNumX > 0 && g.scaleDenX > 0 && g.scaleNumY > 0 && g.scaleDenY > 0) {
    in.scaleNumX = g.scaleNumX;
    in.scaleDenX = g.scaleDenX;
    in.scaleNumY = g.scaleNumY;
    in.scaleDenY = g.scaleDenY;
  }
  in.visibleWidth = g.visibleWidth;
  in.visibleHeight = g.visibleHeight;
  in.originX = g.originX;
  in.originY = g.originY;
  return in;
}

bool SurfaceInputView::SetTimer(uintptr_t id, unsigned milliseconds) {
  surface_.SetViewTimer(id, milliseconds);
  return true;
}

void SurfaceInputView::KillTimer(uintptr_t id) { surface_.KillViewTimer(id); }

bool SurfaceInputView::HasKeyboardFocus() const { return surface_.HasKeyboardFocus(); }

void SurfaceInputView::TakeFocus() { surface_.TakeFocus(); }

bool SurfaceInputView::GrabKeyboard() {
  surface_.SetKeyboardGrab(true);
  // ViewWidget takes the grab at once only when it has focus, so focus stands for success here. On
  // false the wish is still stored and is carried out at the next focus-in.
  return surface_.HasFocus();
}

void SurfaceInputView::ReleaseKeyboard() { surface_.SetKeyboardGrab(false); }

void SurfaceInputView::ShowSelection(const ViewRect& selection) {
  // An empty selection removes the frame instead of drawing one around nothing.
  if (selection.empty()) {
    surface_.SetSelectionFrame(std::nullopt);
  } else {
    surface_.SetSelectionFrame(selection);
  }
}

WindowInput::WindowInput(protocol::ClientConnection& connection, ViewSurface& surface)
    : surface_(surface),
      session_(connection, connection.context().commandLine.controlOff),
      view_(surface),
      input_(session_, view_) {}

void WindowInput::Key(const KeyStroke& key) { input_.Key(key); }
void WindowInput::FocusIn() { input_.FocusIn(); }
void WindowInput::FocusOut() { input_.FocusOut(); }

void WindowInput::ButtonDown(MouseButton button, int x, int y, KeyFlags flags) {
  input_.ButtonDown(button, x, y, flags);
}

void WindowInput::ButtonUp(MouseButton button, int x, int y, KeyFlags flags) {
  input_.ButtonUp(button, x, y, flags);
  UpdatePickCursor();  // a point pick ends with the left button's release
}

void WindowInput::Move(int x, int y, KeyFlags flags) { input_.Move(x, y, flags); }

void WindowInput::Wheel(int delta, int x, int y, KeyFlags flags) {
  input_.Wheel(delta, x, y, flags);
}

bool WindowInput::Timer(uintptr_t id) { return input_.Timer(id); }

void WindowInput::SelectWholeScreen() {
  input_.pointer().SelectWholeScreen();
  UpdatePickCursor();
}

void WindowInput::StartPointPick() {
  input_.pointer().StartPointPick();
  UpdatePickCursor();
}

void WindowInput::StartRectanglePick() {
  input_.pointer().StartRectanglePick();
  UpdatePickCursor();
}

void WindowInput::MonitorChosen() {
  // The cursor is refreshed last, because clearing the modes may have ended a point pick.
  input_.pointer().ClearPickModes();
  input_.pointer().setAreaKind(3);
  UpdatePickCursor();
}

void WindowInput::UpdatePickCursor() { surface_.SetPickCursor(input_.pointer().pointPick()); }

}  // namespace zarvik::ui
