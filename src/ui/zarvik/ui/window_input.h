// The keyboard and pointer handling of a session's windows: the input rules
// (SessionInput) sending over the session's connection, with the view window
// seen through ViewSurface.  The frame's input commands reach the rules here.
// Everything runs on the GUI thread.
#pragma once

#include "zarvik/protocol/client_connection.h"
#include "zarvik/ui/connection_input_session.h"
#include "zarvik/ui/input_session.h"
#include "zarvik/ui/session_input.h"
#include "zarvik/ui/view_input.h"
#include "zarvik/ui/view_surface.h"

namespace zarvik::ui {

// The view window as the input rules need it.
class SurfaceInputView : public InputView {
 public:
  explicit SurfaceInputView(ViewSurface& surface) : surface_(surface) {}

  InputGeometry Geometry() const override;
  bool SetTimer(uintptr_t id, unsigned milliseconds) override;
  void KillTimer(uintptr_t id) override;
  bool HasKeyboardFocus() const override;
  void TakeFocus() override;
  // The window system keeps sending the pointer to the view while a button
  // pressed on it is down, which is all a rectangle pick needs.
  void CapturePointer(bool) override {}
  bool GrabKeyboard() override;
  void ReleaseKeyboard() override;
  void ShowSelection(const ViewRect& selection) override;
  void OpenFullScreenMenu() override { surface_.OpenFullScreenMenu(); }
  void OpenSessionMenu() override { surface_.OpenSessionMenu(); }
  bool ScrollAtScreenEdge(int x, int y) override { return surface_.ScrollAtScreenEdge(x, y); }
  // The windows run the edge auto-scroll from every pointer message
  // themselves.
  void SetAutoScrollZone(int) override {}

 private:
  ViewSurface& surface_;
};

class WindowInput : public ViewInput {
 public:
  WindowInput(protocol::ClientConnection& connection, ViewSurface& surface);

  void Key(const KeyStroke& key) override;
  void FocusIn() override;
  void FocusOut() override;
  void ButtonDown(MouseButton button, int x, int y, KeyFlags flags) override;
  void ButtonUp(MouseButton button, int x, int y, KeyFlags flags) override;
  void Move(int x, int y, KeyFlags flags) override;
  void Wheel(int delta, int x, int y, KeyFlags flags) override;
  bool Timer(uintptr_t id) override;

  // ---- Frame commands.
  void SendCtrlEsc() { input_.keys().SendCtrlEsc(); }
  void SendCtrlAltDel() { input_.keys().SendCtrlAltDel(); }
  void SetControlOff(bool off) { session_.SetControlOff(off); }
  void SelectWholeScreen();
  void StartPointPick();
  void StartRectanglePick();
  // A monitor was chosen (area kind 3): the pick modes end; the caller sends
  // the selection.
  void MonitorChosen();
  bool TogglePointerTrace() { return input_.pointer().TogglePointerTrace(); }
  // The frame is going away: no input timer may outlive it.
  void Stop() { input_.pointer().Stop(); }

  SessionInput& input() { return input_; }
  ConnectionInputSession& session() { return session_; }

 private:
  // The pick cursor shows exactly while a point is being picked.
  void UpdatePickCursor();

  ViewSurface& surface_;
  ConnectionInputSession session_;
  SurfaceInputView view_;
  SessionInput input_;
};

}  // namespace zarvik::ui
