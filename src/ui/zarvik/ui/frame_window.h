// The windows of one session: the frame (menu, toolbar, title), the scroll
// window with its bars and the view.  Sizing the frame to the desktop, laying
// out the view for the zoom mode, scrolling, repainting changed remote areas,
// the frame's commands and its close.  Everything here runs on the GUI thread;
// the session's threads reach it through the WindowTargets.
#pragma once

#include <QByteArray>
#include <QCursor>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QToolBar>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "zarvik/common/thread_affinity.h"
#include "zarvik/features/feature_seam.h"
#include "zarvik/framebuffer/framebuffer.h"
#include "zarvik/platform/desktop_windows.h"
#include "zarvik/session/session_end.h"
#include "zarvik/ui/scroll_window.h"
#include "zarvik/ui/session_strip_widget.h"
#include "zarvik/ui/title_bar.h"
#include "zarvik/ui/tool_tip.h"
#include "zarvik/ui/view_geometry.h"
#include "zarvik/ui/view_input.h"
#include "zarvik/ui/view_surface.h"
#include "zarvik/ui/view_widget.h"
#include "zarvik/ui/window_input.h"
#include "zarvik/ui/window_target.h"

class QAction;

namespace zarvik::protocol {
class ClientConnection;
}

namespace zarvik::ui {

// The frame's top-level window; its close box asks the frame to close.
class FrameWidget : public QMainWindow {
  Q_OBJECT
 public:
  explicit FrameWidget(std::function<void()> closeRequested);
  // The window system minimised (true) or restored (false) the frame on the
  // user's request, as the window's own buttons or the task bar do.
  void SetUserStateHook(std::function<void(bool minimised)> hook) { userState_ = std::move(hook); }
  // The frame moved, changed its size or was painted: a window manager
  // that frames it only tells through the first paint after mapping it.
  void SetPlacedHook(std::function<void()> hook) { placed_ = std::move(hook); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  std::function<void()> closeRequested_;
  std::function<void(bool)> userState_;
  std::function<void()> placed_;
};

struct SessionWindowsHooks {
  // WM_CLOSE: the technician (after the confirmation) or another program
  // closes the session; or a failure reported through the frame (W = 1).
  // Null: the windows close the connection themselves.
  std::function<void(EndCause)> close;
  std::function<void(const EndReason&)> fail;
  // WM_CLOSE: stop a running recording before the connection closes.
  std::function<void()> stopRecording;
  // WM_DESTROY done: the session can be ended (joins its reader threads).
  std::function<void()> destroyed;
  // The view's layout changed (a running recorder is told with 1139).
  std::function<void()> layoutChanged;
  // The frame's window as other programs address it: set when the frame is
  // built, 0 when it goes.
  std::function<void(platform::NativeWindow)> nativeFrame;
};

class SessionWindows : public QObject, public ViewSurface {
  Q_OBJECT
 public:
  // The frame's commands join the features' on the seam; menus, toolbar,
  // commands and the frame messages nobody here handles come from it.
  SessionWindows(protocol::ClientConnection& conn, features::FeatureSeam& seam,
                 WindowTarget& frameTarget, WindowTarget& viewTarget, SessionWindowsHooks hooks);
  ~SessionWindows() override;

  // Creates the frame (hidden), toolbar, scroll window and view.
  void Build();
  // The keyboard and pointer handling of the view; the frame's input
  // commands go to it.  Null: input is ignored.
  void SetInput(WindowInput* input);

  void SetTitle(const std::string& title);
  void FitFrameToDesktop(bool centre);
  void LayoutViewArea();
  bool ScrollViewBy(int dx, int dy) override;
  void RefreshScrollBars();
  // The remote desktop has a new size: fit the frame to it again.
  void ResizeDesktop(int width, int height);
  // Repaints the view pixels of changed remote rectangles.
  void RepaintRemoteRects(const std::vector<fb::Rect>& rects);
  // Destroys the windows without the close sequence (the session is gone).
  void Destroy();
  // The session is ending: its dialogs and menus close, the frame goes out
  // of sight, and the technician is told the reason when it says so.
  // ready() runs once no nested loop is left on the stack.
  void EndSession(const EndReason& reason, std::function<void()> ready);

  intptr_t FrameMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  intptr_t ViewMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  void Command(int id, intptr_t lParam);
  // The host's notices (GUI thread).
  void Bell();
  void RemoteCursorChanged();
  void MonitorsChanged();

  // ---- ViewSurface
  ViewGeometry Geometry() const override { return geometry_; }
  void SetViewTimer(uintptr_t id, unsigned milliseconds) override;
  void KillViewTimer(uintptr_t id) override;
  void SetSelectionFrame(std::optional<ViewRect> frame) override;
  void TakeFocus() override;
  void SetKeyboardGrab(bool on) override;
  bool HasFocus() const override;
  bool HasKeyboardFocus() const override;
  void SetPickCursor(bool on) override;
  bool ScrollAtScreenEdge(int x, int y) override;
  void OpenFullScreenMenu() override;
  void OpenSessionMenu() override;

  // ---- Full screen on the frame's monitor, and the remote monitors
  // (full_screen.cpp).
  void SetFullScreen(bool on);
  // Windowed or full-screen styles for the current mode; quiet: without the
  // full-screen notice.
  void ApplyWindowMode(bool quiet);
  // The local monitor that holds most of the frame (the primary one when
  // none does).
  QRect FrameMonitor() const;
  // The sliding bar's line: the desktop's name and what the strip says.
  void RefreshTitleBarText();
  // Device pixels per window pixel of the view's screen.
  PixelRatio ViewPixelRatio() const;
  // Brings a minimised frame back as it was: full screen stays full screen.
  void RestoreFrame();
  TitleBar* titleBar() const { return titleBar_; }
  QMenu* fullScreenMenu() const { return fullScreenMenu_; }
  // The title bar's quality menu: the view levels.
  QMenu* fullScreenQualityMenu() const { return fullScreenQualityMenu_; }
  QMenu* monitorMenu() const { return monitorMenu_; }

  // ---- For tests and the session holder.
  FrameWidget* frame() const { return frame_; }
  fb::Framebuffer* framebuffer() const { return &conn_.framebuffer(); }
  ViewWidget* view() const { return view_; }
  ScrollWindow* scrollWindow() const { return scroll_; }
  QToolBar* toolbar() const { return toolbar_; }
  // The session strip under the toolbar; null without a frame.
  SessionStripBar* sessionStrip() const { return strip_; }
  QAction* action(int id) const;
  QAction* toolbarButton(int id) const;
  const ViewGeometry& geometry() const { return geometry_; }
  bool destroyed() const { return destroyed_; }
  int autoScrollZone() const { return autoScrollZone_; }
  // The edge auto-scroll's timer is running.
  bool autoScrolling() const;
  int monitorIndex() const { return monitorIndex_; }
  WindowInput* input() const { return input_; }
  // Runs the menu's enable/check rules as when a menu opens.
  void UpdateMenus();
  // Menu check marks and toolbar check buttons from the commands' rules.
  void SyncChecks();
  // The drawing's tool cursor over the view; nothing: the view's own.
  void SetDrawingCursor(std::optional<QCursor> cursor);
  // Told of every frame command before it runs, whoever sent it.
  void SetCommandObserver(std::function<void(int id)> observer) {
    commandObserver_ = std::move(observer);
  }
  // Told of every batch of remote areas repainted on the view.
  void SetRemoteRepaintObserver(std::function<void(const std::vector<fb::Rect>&)> observer) {
    repaintObserver_ = std::move(observer);
  }

 private:
  void ListenToOtherPrograms();
  void BuildMenu();
  void BuildToolbar();
  void ApplyZoomMarks();
  void Close(uintptr_t reason);
  void DestroyWindows();
  void OnScroll(bool horizontal, int code, int thumb);
  void OnPointer(int x, int y);
  void AutoScrollTick();
  void UpdateViewCursor();
  bool Permitted(int bit) const;
  void Check(int id, bool on);

  // ---- Full screen, title bar, monitor menu, dormant mode (full_screen.cpp).
  void BuildFullScreenParts();
  // The title bar's tools, their tips and whether the session allows them now.
  void RefreshTitleBarTools();
  void PlaceFullScreenFrame();
  void RebuildMonitorMenu();
  void UpdateMonitorMenu();
  void RestoreZoomAfterFullScreen(int zoomMode);
  // Minimised (dormant) or restored, as the system menu does it.
  void SetDormantByUser(bool minimised);
  // ---- The frame's commands and their rules (frame_command_table.cpp).
  void DeclareFrameCommands();
  void ChooseMonitor(int index, uint16_t selection);
  void RefreshMonitorButtons();
  void SetViewLevel(int level, int checkId);
  void ZoomEpilogue();
  void ZoomTo(int id);
  void ZoomToFit(intptr_t lParam);
  void ToggleToolbar();
  void ToggleInputControl();
  void TogglePointerTrace();
  void OpenDocument(int stringId);
  void ShowAbout();
  void StartAppSharing(bool viewOnly);
  // Greys the application-sharing items and button, saying why, while the
  // sibling program is not installed.
  void RefreshAppSharing();
  void ShowAllMonitors();

  protocol::ClientConnection& conn_;
  features::FeatureSeam& seam_;
  WindowTarget& frameTarget_;
  WindowTarget& viewTarget_;
  SessionWindowsHooks hooks_;
  WindowInput* input_ = nullptr;

  QPointer<FrameWidget> frame_;
  QPointer<ScrollWindow> scroll_;
  QPointer<ViewWidget> view_;
  QPointer<QToolBar> toolbar_;
  QPointer<SessionStripBar> strip_;
  std::map<int, QAction*> menuActions_;
  std::map<int, QAction*> toolActions_;
  ViewGeometry geometry_;
  bool destroyed_ = false;
  bool closing_ = false;
  bool pickCursor_ = false;
  // The host has chosen the view's cursor (message 39).
  bool remoteCursorChosen_ = false;
  int autoScrollZone_ = 0;
  // The remote monitor shown; 255: all of them.
  int monitorIndex_ = 255;
  // Messages and data blocks from other programs on the desktop.
  std::unique_ptr<platform::DesktopMessageReceiver> desktopReceiver_;
  // Drawing: the tool's cursor, and who hears of the host's repaints.
  std::optional<QCursor> drawingCursor_;
  std::function<void(const std::vector<fb::Rect>&)> repaintObserver_;
  std::function<void(int id)> commandObserver_;

  // Everything here runs on the GUI thread.
  ThreadAffinity gui_{"a session's windows"};

  // Full screen (full_screen.cpp).
  QPointer<TitleBar> titleBar_;
  QPointer<QMenu> fullScreenMenu_;
  QPointer<QMenu> fullScreenQualityMenu_;
  QPointer<QMenu> monitorMenu_;
  // The remote size the frame was last fitted to.
  int fittedWidth_ = 0, fittedHeight_ = 0;
  // The zoom mode to return to when full screen ends.
  int zoomBeforeFullScreen_ = 100;
  // The frame as it was before full screen, put back on leaving.
  QByteArray geometryBeforeFullScreen_;
  // A fitted frame whose decorations were not known yet: once the window
  // manager has framed it, it is kept inside this work area.
  int placementChecks_ = 0;
  QRect placementWorkArea_, placementLast_;
  QPointer<QTimer> placementTimer_;
  void KeepFrameInsideWorkArea();
  void CheckPlacementLater();
  // The full-screen styles are on the frame (the toolbar state is saved).
  bool fullScreenStyles_ = false;
};

}  // namespace zarvik::ui
