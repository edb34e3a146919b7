// The frame of a session: building it (menu bar and toolbar from the seam's
// commands, the view inside its scroll area), its window messages and those
// of the view, and its close and end.  The layout, the cursor, full screen and
// the command table have files of their own.
#include "zarvik/ui/frame_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QToolBar>
#include <QWindow>
#include <algorithm>

#include "zarvik/common/log.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/session/language.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/ui/desktop_message_filter.h"
#include "zarvik/ui/nested_loop.h"
#include "zarvik/ui/qt_message_boxes.h"
#include "zarvik/ui/scroll_window.h"
#include "zarvik/ui/session_dialogs.h"
#include "zarvik/ui/toolbar_glyphs.h"
#include "zarvik/ui/view_widget.h"

namespace zarvik::ui {

using namespace platform;

namespace {

constexpr uint32_t WM_HSCROLL = 0x0114;
constexpr uint32_t WM_VSCROLL = 0x0115;

// The menu bar's pop-ups, in the order of MenuPopup.
const char* const kPopupTitles[] = {"&Session",     "&View",     "&Control", "&Tools",
                                    "&Audio/Video", "T&ransfer", "&Help"};

}  // namespace

// ---------------------------------------------------------------- FrameWidget

FrameWidget::FrameWidget(std::function<void()> closeRequested)
    : closeRequested_(std::move(closeRequested)) {}

void FrameWidget::closeEvent(QCloseEvent* event) {
  // The close box is the user's close: it asks first, through WM_CLOSE 0.
  event->ignore();
  // The widget lives on until DestroyWindows deletes it. The callback posts the request, so the
  // question is not asked inside this handler.
  if (closeRequested_) closeRequested_();
}

bool FrameWidget::event(QEvent* event) {
  const bool handled = QMainWindow::event(event);
  const QEvent::Type t = event->type();
  if (placed_ && (t == QEvent::Move || t == QEvent::Resize || t == QEvent::Paint)) placed_();
  return handled;
}

void FrameWidget::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Only what the window system did on the user's request counts: the
  // viewer's own minimising and restoring is not reported back.
  if (event->type() != QEvent::WindowStateChange || !event->spontaneous() || !userState_) return;
  const auto* change = static_cast<QWindowStateChangeEvent*>(event);
  // Comparing old and new leaves out changes that do not touch minimising, such as going from
  // normal to maximised.
  const bool was = change->oldState() & Qt::WindowMinimized;
  if (was != isMinimized()) userState_(isMinimized());
}

// ------------------------------------------------------------- SessionWindows

SessionWindows::SessionWindows(protocol::ClientConnection& conn, features::FeatureSeam& seam,
                               WindowTarget& frameTarget, WindowTarget& viewTarget,
                               SessionWindowsHooks hooks)
    : conn_(conn),
      seam_(seam),
      frameTarget_(frameTarget),
      viewTarget_(viewTarget),
      hooks_(std::move(hooks)) {}

// Does nothing after an earlier Close or Destroy. Otherwise the destroyed hook is still called
// from here.
SessionWindows::~SessionWindows() { DestroyWindows(); }

bool SessionWindows::Permitted(int bit) const {
  // A negative bit means no permission is needed. With a mask of 0x5, bits 0 and 2 are allowed and
  // bit 1 is not.
  return bit < 0 || (conn_.context().commandLine.permissionMask >> bit) & 1u;
}

void SessionWindows::Build() {
  if (frame_) return;
  conn_.state().SetControlOff(conn_.context().commandLine.controlOff);
  frame_ = new FrameWidget([this] { frameTarget_.Post(WM_CLOSE, 0, 0); });
  frame_->setAttribute(Qt::WA_DeleteOnClose, false);
  frame_->setObjectName("ZarvikViewer");
  frame_->setWindowTitle("ZarvikViewer");
  frame_->setWindowIcon(ProgramIcon());
  QPalette p = frame_->palette();
  frame_->setPalette(p);

  DeclareFrameCommands();

  ScrollWindow::Hooks sh;
  sh.resized = [this] { frameTarget_.Send(WM_SIZE, 0, 0); };
  sh.scroll = [this](bool horizontal, int code, int thumb) {
    ViewMessage(horizontal ? WM_HSCROLL : WM_VSCROLL, uintptr_t(code) | (uintptr_t(thumb) << 16),
                0);
  };
  // In full screen the popup's corner is the screen's, which may be border.
  sh.pointer = [this](QPoint at) {
    if (conn_.options().fullScreen && at.x() < 30 && at.y() < 15) OpenFullScreenMenu();
  };
  scroll_ = new ScrollWindow(std::move(sh), frame_);
  frame_->setCentralWidget(scroll_);

  BuildMenu();
  BuildToolbar();
  frame_->addToolBarBreak(Qt::TopToolBarArea);
  strip_ = new SessionStripBar(frame_);
  frame_->addToolBar(Qt::TopToolBarArea, strip_);
  // Room is made for it as for the toolbar.
  strip_->OnShownChanged([this] { FitFrameToDesktop(false); });
  // In full screen the sliding bar says it.
  strip_->OnChanged([this] { RefreshTitleBarText(); });
  strip_->Apply(SessionStripBar::State::kViewOnly, conn_.state().controlOff(), {}, std::nullopt);

  ViewWidget::Hooks vh;
  vh.geometry = [this]() -> const ViewGeometry& { return geometry_; };
  vh.mayPaint = [this] { return conn_.state().connected() || conn_.state().sessionRestore(); };
  vh.pointer = [this](int x, int y) { OnPointer(x, y); };
  view_ = new ViewWidget(conn_.framebuffer(), std::move(vh), scroll_);
  view_->hide();
  view_->SetInput(input_);
  UpdateViewCursor();
  BuildFullScreenParts();

  frameTarget_.Attach(
      frame_, [this](uint32_t m, uintptr_t w, intptr_t l) { return FrameMessage(m, w, l); });
  viewTarget_.Attach(view_,
                     [this](uint32_t m, uintptr_t w, intptr_t l) { return ViewMessage(m, w, l); });
  geometry_.remoteWidth = conn_.state().desktopWidth();
  geometry_.remoteHeight = conn_.state().desktopHeight();
  ListenToOtherPrograms();
}

// Other programs address the frame by its X window: their messages go
// through the frame's own procedure, their data blocks to the features.
void SessionWindows::ListenToOtherPrograms() {
  // Without X11 there is no window that others could address, and the frame works without a
  // receiver.
  void* x = DesktopMessageFilter::XConnection();
  if (!x || !frame_) return;
  const auto window = platform::NativeWindow(frame_->winId());
  desktopReceiver_ = platform::MakeX11MessageReceiver(
      x, window,
      [this](const platform::IncomingMessage& m) {
        return uint32_t(FrameMessage(m.message, m.wParam, intptr_t(m.lParam)));
      },
      [this](const platform::IncomingCopyData& d) -> uint32_t {
        // The sender gets 1 if a feature took the block, otherwise 0.
        if (seam_.CopyData(d.id, d.data)) return 1;
        Log::Get().Print(2, "Data block %u from another program: nothing reads it\n", d.id);
        return 0;
      });
  if (!desktopReceiver_) return;
  // The filter keeps a plain pointer, so DestroyWindows has to remove the receiver before freeing
  // it.
  DesktopMessageFilter::Add(desktopReceiver_.get());
  if (hooks_.nativeFrame) hooks_.nativeFrame(window);
}

void SessionWindows::SetInput(WindowInput* input) {
  input_ = input;
  if (view_) view_->SetInput(input);
}

void SessionWindows::BuildMenu() {
  using features::Command;
  QMenuBar* bar = frame_->menuBar();
  for (int popup = 0; popup < int(std::size(kPopupTitles)); ++popup) {
    // Bit 13 clear: no audio/video pop-up at all.
    if (popup == int(features::MenuPopup::kAudioVideo) && !Permitted(13)) continue;
    std::vector<const Command*> items;
    for (const Command& c : seam_.commands())
      if (int(c.popup) == popup && !c.text.empty()) items.push_back(&c);
    // Bit 18 clear: the console reconnect item is not in the menu at all.
    if (!Permitted(18))
      std::erase_if(items, [](const Command* c) { return c->id == cmd::kReconnectConsole; });
    if (items.empty()) continue;
    std::stable_sort(items.begin(), items.end(), [](const Command* a, const Command* b) {
      return a->menuOrder < b->menuOrder;
    });
    QMenu* menu = bar->addMenu(QString::fromStdString(Localized(kPopupTitles[popup])));
    menu->setToolTipsVisible(true);
    connect(menu, &QMenu::aboutToShow, this, [this] { UpdateMenus(); });
    for (size_t i = 0; i < items.size(); ++i) {
      const Command& item = *items[i];
      if (i > 0 && item.menuOrder / 100 != items[i - 1]->menuOrder / 100) menu->addSeparator();
      QAction* a = menu->addAction(QString::fromStdString(Localized(item.text)));
      if (!item.hint.empty()) {
        a->setToolTip(PlainToolTip(Localized(item.hint)));
        a->setStatusTip(QString::fromStdString(Localized(item.hint)));
      }
      a->setCheckable(item.checkable);
      a->setData(item.id);
      const int id = item.id;
      // A check mark is the frame's to set, not the click's.
      connect(a, &QAction::triggered, this, [this, a, id] {
        if (a->isCheckable()) a->setChecked(!a->isChecked());
        frameTarget_.Post(WM_COMMAND, uintptr_t(id), 0);
      });
      menuActions_[id] = a;
    }
  }
  Check(cmd::kToolbar, conn_.options().showToolbar);
  ApplyZoomMarks();
  Check(cmd::kViewLevel1 + std::clamp(conn_.state().viewLevel(), 1, 3) - 1, true);
}

void SessionWindows::BuildToolbar() {
  using features::ButtonStyle;
  using features::Command;
  toolbar_ = new QToolBar(frame_);
  toolbar_->setObjectName(QString::number(cmd::kToolbarId));
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setIconSize(QSize(20, 20));
  toolbar_->setContentsMargins(4, 0, 0, 0);  // the 4-pixel indent
  toolbar_->toggleViewAction()->setEnabled(false);
  frame_->addToolBar(Qt::TopToolBarArea, toolbar_);

  std::vector<const Command*> buttons;
  for (const Command& c : seam_.commands())
    if (c.button && Permitted(c.button->permissionBit)) buttons.push_back(&c);
  std::stable_sort(buttons.begin(), buttons.end(), [](const Command* a, const Command* b) {
    return a->button->order < b->button->order;
  });
  QActionGroup* group = nullptr;
  for (size_t i = 0; i < buttons.size(); ++i) {
    const Command& c = *buttons[i];
    const features::ToolbarButton& b = *c.button;
    const bool newGroup = i > 0 && b.order / 100 != buttons[i - 1]->button->order / 100;
    if (newGroup) {
      toolbar_->addSeparator();
      group = nullptr;
    }
    QAction* a = toolbar_->addAction(ToolbarGlyph(b.image), QString());
    a->setData(c.id);
    if (b.tooltip) a->setToolTip(PlainToolTip(res::LoadString(b.tooltip)));
    a->setStatusTip(QString::fromStdString(!c.hint.empty() ? Localized(c.hint)
                                           : b.tooltip     ? res::LoadString(b.tooltip)
                                                           : Localized(c.text)));
    if (b.style != ButtonStyle::kPlain) a->setCheckable(true);
    if (b.style == ButtonStyle::kGroup) {
      if (!group) {
        group = new QActionGroup(a);
        group->setExclusive(true);
      }
      group->addAction(a);
    } else {
      group = nullptr;
    }
    if (b.startsHidden) a->setVisible(false);
    const int id = c.id;
    connect(a, &QAction::triggered, this,
            [this, id] { frameTarget_.Post(WM_COMMAND, uintptr_t(id), 0); });
    toolActions_[id] = a;
  }
  if (QAction* a = toolbarButton(cmd::kInputControl))
    a->setChecked(!conn_.context().commandLine.controlOff);
  toolbar_->setVisible(conn_.options().showToolbar);
  RefreshAppSharing();
}

// Null when the item was left out for lack of text or permission, and after the windows are gone;
// callers have to test.
QAction* SessionWindows::action(int id) const {
  auto it = menuActions_.find(id);
  return it == menuActions_.end() ? nullptr : it->second;
}

QAction* SessionWindows::toolbarButton(int id) const {
  auto it = toolActions_.find(id);
  return it == toolActions_.end() ? nullptr : it->second;
}

void SessionWindows::Check(int id, bool on) {
  if (QAction* a = action(id)) a->setChecked(on);
}

void SessionWindows::UpdateMenus() {
  for (const features::Command& c : seam_.commands()) {
    QAction* a = action(c.id);
    if (!a) continue;
    a->setEnabled(Permitted(c.permissionBit) && (!c.enabled || c.enabled()));
  }
  SyncChecks();
  RefreshAppSharing();
  UpdateMonitorMenu();
}

// A command's check rule is the one truth for its menu item and its toolbar
// button alike; a click on a check button has already toggled it, whether
// or not the command then changed anything.
void SessionWindows::SyncChecks() {
  for (const features::Command& c : seam_.commands()) {
    if (!c.checked) continue;
    const bool on = c.checked();
    for (QAction* a : {action(c.id), toolbarButton(c.id)})
      if (a && a->isCheckable()) a->setChecked(on);
  }
}

void SessionWindows::ApplyZoomMarks() {
  const int zoom = conn_.options().zoomMode;
  Check(cmd::kZoom50, zoom == 50);
  Check(cmd::kZoom75, zoom == 75);
  Check(cmd::kZoom100, zoom == 100);
  // Both 0 and -1 are fit modes: kZoomFit picks 0 below two monitors and -1 from two on.
  Check(cmd::kZoomFit, zoom == 0 || zoom == -1);
}

// ------------------------------------------------------------------ messages

intptr_t SessionWindows::ViewMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  gui_.Check();
  switch (message) {
    case msg::kViewOpened:
      conn_.SendControl(protocol::BuildTypeOnly(protocol::kViewOpened));
      return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
      OnScroll(message == WM_HSCROLL, int(wParam & 0xFFFF), int(wParam >> 16));
      return 0;
    case WM_TIMER:
      switch (wParam) {
        case timer::kByteRate:
          conn_.OnByteRateTimer();
          return 0;
        case timer::kKeepAlive:
          conn_.OnKeepAliveTimer();
          return 0;
        case timer::kAutoScroll:
          AutoScrollTick();
          return 0;
        default:
          if (input_) input_->Timer(wParam);
          return 0;
      }
    default:
      (void)lParam;
      return 0;
  }
}

intptr_t SessionWindows::FrameMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  gui_.Check();
  switch (message) {
    case WM_COMMAND:
    case WM_SYSCOMMAND:
      Command(int(wParam & 0xFFFF), lParam);
      return 0;
    case WM_CLOSE:
      Close(wParam);
      return 0;
    case WM_SIZE:
      LayoutViewArea();
      return 0;
    case WM_SETFOCUS:
      TakeFocus();
      return 0;
    default:
      if (auto result = seam_.WindowMessage(message, wParam, lParam)) return *result;
      // Another program may send any number; nothing here knows this one.
      Log::Get().Print(3, "Window message %u to the frame: nothing handles it\n", message);
      return 0;
  }
}

void SessionWindows::Command(int id, intptr_t lParam) {
  if (commandObserver_) commandObserver_(id);
  try {
    if (!seam_.RunCommand(id, lParam)) Log::Get().Print(3, "Command %d: nothing to do\n", id);
  } catch (const std::exception& e) {
    // A failed write has already asked the frame to close.
    Log::Get().Print(0, "Command %d ended: %s\n", id, e.what());
  }
  if (frame_) SyncChecks();
}

void SessionWindows::Close(uintptr_t reason) {
  if (!frame_ || closing_) return;
  if (reason == 0) {
    int answer = QtMessageBoxes::ShowOnGui(frame_, res::LoadString(res::IDS_END_SESSION_QUESTION),
                                           res::LoadString(res::IDS_CAPTION), MB_OKCANCEL);
    if (answer != IDOK || !frame_ || closing_) return;
  } else if (reason == 1 && conn_.state().sessionRestore()) {
    return;
  }
  if (hooks_.close) {
    // The session's owner ends it, once, whoever asked first.
    if (reason == 1) {
      hooks_.fail(EndReason::Of(EndCause::kNetworkLost, "a write to the remote computer failed"));
    } else {
      hooks_.close(reason == 0 ? EndCause::kTechnician : EndCause::kOtherProgram);
    }
    return;
  }
  closing_ = true;
  conn_.options().SaveToRegistry();
  if (hooks_.stopRecording) hooks_.stopRecording();
  conn_.BeginClose(reason == 0);
  DestroyWindows();
}

void SessionWindows::EndSession(const EndReason& reason, std::function<void()> ready) {
  gui_.Check();
  closing_ = true;
  const std::string title = frame_ ? frame_->windowTitle().toStdString() : std::string();
  // Every box, dialog and menu of this session returns to its caller; the
  // windows themselves go once none of them is left on the stack.
  NestedLoop::EndFor(frame_);
  if (frame_) frame_->hide();
  if (reason.Notify()) EndNotice::Show(title, reason.Text());
  NestedLoop::WhenOutermost(std::move(ready));
}

void SessionWindows::DestroyWindows() {
  if (destroyed_) return;
  destroyed_ = true;
  // WM_DESTROY
  seam_.FrameDestroyed();
  if (desktopReceiver_) {
    DesktopMessageFilter::Remove(desktopReceiver_.get());
    desktopReceiver_.reset();
    if (hooks_.nativeFrame) hooks_.nativeFrame(0);
  }
  viewTarget_.Detach();
  frameTarget_.Detach();
  // No emulation timer or held button may outlive the view.
  if (input_) input_->Stop();
  if (view_) view_->SetInput(nullptr);
  // Never called from inside one of the frame's own event handlers (close
  // requests arrive as queued messages), so the windows can go at once and
  // nothing paints from a framebuffer that is about to go.
  if (frame_) delete frame_.data();
  frame_ = nullptr;
  view_ = nullptr;
  scroll_ = nullptr;
  toolbar_ = nullptr;
  strip_ = nullptr;
  menuActions_.clear();
  toolActions_.clear();
  if (hooks_.destroyed) hooks_.destroyed();
}

// For an owner that takes the windows down itself: the hook is dropped first, so it is not called
// back.
void SessionWindows::Destroy() {
  hooks_.destroyed = nullptr;
  DestroyWindows();
}

}  // namespace zarvik::ui
