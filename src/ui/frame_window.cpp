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
#include "zarvik/session/ids.h"
#include "zarvik/session/resources.h"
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

// Area kinds of the selection last sent (menu check marks).
constexpr int kAreaKindMonitor = 3;
// The monitor index meaning "all monitors".
constexpr int kAllMonitors = 255;

bool Above33(protocol::ClientConnection& c) { return c.host().above33(); }

// Tool tips guess their format from the text; a resource text that happens to
// look like markup is escaped so that it is shown as it stands.
QString PlainToolTip(const std::string& text) {
  QString q = QString::fromStdString(text);
  if (!Qt::mightBeRichText(q)) return q;
  return "<qt>" + q.toHtmlEscaped() + "</qt>";
}

}  // namespace

// ---------------------------------------------------------------- FrameWidget

FrameWidget::FrameWidget(std::function<void()> closeRequested)
    : closeRequested_(std::move(closeRequested)) {}

void FrameWidget::closeEvent(QCloseEvent* event) {
  // The close box is the user's close: it asks first, through WM_CLOSE 0.
  event->ignore();
  if (closeRequested_) closeRequested_();
}

void FrameWidget::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Only what the window system did on the user's request counts: the
  // viewer's own minimising and restoring is not reported back.
  if (event->type() != QEvent::WindowStateChange || !event->spontaneous() || !userState_) return;
  const auto* change = static_cast<QWindowStateChangeEvent*>(event);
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

SessionWindows::~SessionWindows() { DestroyWindows(); }

bool SessionWindows::Permitted(int bit) const {
  return bit < 0 || (conn_.context().commandLine.permissionMask >> bit) & 1u;
}

void SessionWindows::Build() {
  if (frame_) return;
  frame_ = new FrameWidget([this] { frameTarget_.Post(WM_CLOSE, 0, 0); });
  frame_->setAttribute(Qt::WA_DeleteOnClose, false);
  frame_->setObjectName("ZarvikViewer");
  frame_->setWindowTitle("ZarvikViewer");
  frame_->setWindowIcon(ProgramIcon());
  QPalette p = frame_->palette();
  frame_->setPalette(p);

  DeclareFrameCommands();
  DeclareMoreFrameCommands();

  ScrollWindow::Hooks sh;
  sh.resized = [this] { frameTarget_.Send(WM_SIZE, 0, 0); };
  sh.scroll = [this](bool horizontal, int code, int thumb) {
    ViewMessage(horizontal ? WM_HSCROLL : WM_VSCROLL, uintptr_t(code) | (uintptr_t(thumb) << 16),
                0);
  };
  scroll_ = new ScrollWindow(std::move(sh), frame_);
  frame_->setCentralWidget(scroll_);

  BuildMenu();
  BuildToolbar();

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
  void* x = DesktopMessageFilter::XConnection();
  if (!x || !frame_) return;
  const auto window = platform::NativeWindow(frame_->winId());
  desktopReceiver_ = platform::MakeX11MessageReceiver(
      x, window,
      [this](const platform::IncomingMessage& m) {
        return uint32_t(FrameMessage(m.message, m.wParam, intptr_t(m.lParam)));
      },
      [this](const platform::IncomingCopyData& d) -> uint32_t {
        if (seam_.CopyData(d.id, d.data)) return 1;
        Log::Get().Print(2, "Data block %u from another program: nothing reads it\n", d.id);
        return 0;
      });
  if (!desktopReceiver_) return;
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
    QMenu* menu = bar->addMenu(QString::fromUtf8(kPopupTitles[popup]));
    connect(menu, &QMenu::aboutToShow, this, [this] { UpdateMenus(); });
    for (size_t i = 0; i < items.size(); ++i) {
      const Command& item = *items[i];
      if (i > 0 && item.menuOrder / 100 != items[i - 1]->menuOrder / 100) menu->addSeparator();
      QAction* a = menu->addAction(QString::fromStdString(item.text));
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
}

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
    if (c.checked) a->setChecked(c.checked());
  }
  UpdateMonitorMenu();
}

void SessionWindows::ApplyZoomMarks() {
  const int zoom = conn_.options().zoomMode;
  Check(cmd::kZoom50, zoom == 50);
  Check(cmd::kZoom75, zoom == 75);
  Check(cmd::kZoom100, zoom == 100);
  Check(cmd::kZoomFit, zoom == 0 || zoom == -1);
}

// ------------------------------------------------------------------ geometry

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
  if (o.scaling && o.scaleDenX > 0 && o.scaleDenY > 0) {
    viewW = int(int64_t(viewW) * o.scaleNumX / o.scaleDenX);
    viewH = int(int64_t(viewH) * o.scaleNumY / o.scaleDenY);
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
  if (frame_->isMinimized()) {
    frame_->showNormal();
  } else if (frame_->isMaximized()) {
    frame_->showMaximized();
  } else {
    frame_->resize(clientW, clientH);
    frame_->move(x, y);
    frame_->show();
  }
  frame_->raise();
  frame_->activateWindow();
  LayoutViewArea();
  TakeFocus();
  if (resized) ApplyWindowMode(true);
}

void SessionWindows::LayoutViewArea() {
  gui_.Check();
  if (!frame_ || !scroll_ || !view_) return;
  ViewerOptions& o = conn_.options();
  if (toolbar_) toolbar_->setVisible(o.showToolbar);
  geometry_.remoteWidth = conn_.state().desktopWidth();
  geometry_.remoteHeight = conn_.state().desktopHeight();
  LayoutInput in;
  in.zoomMode = o.zoomMode;
  in.remoteWidth = geometry_.remoteWidth;
  in.remoteHeight = geometry_.remoteHeight;
  in.areaWidth = scroll_->width();
  in.areaHeight = scroll_->height();
  in.scrollBarExtent = scroll_->barExtent();
  in.scaling = o.scaling;
  in.scaleNumX = o.scaleNumX;
  in.scaleDenX = o.scaleDenX;
  in.scaleNumY = o.scaleNumY;
  in.scaleDenY = o.scaleDenY;
  in.scrollX = geometry_.scrollX;
  in.scrollY = geometry_.scrollY;
  in.fullScreen = o.fullScreen;
  in.minimized = frame_->isMinimized();
  LayoutResult r = ComputeLayout(in);
  if (r.stopped) return;
  o.scaling = r.scaling;
  o.scaleNumX = r.scaleNumX;
  o.scaleDenX = r.scaleDenX;
  o.scaleNumY = r.scaleNumY;
  o.scaleDenY = r.scaleDenY;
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

void SessionWindows::AutoScrollTick() {
  int dx, dy;
  ZoneDirection(autoScrollZone_, dx, dy);
  if (!ScrollViewBy(dx, dy)) viewTarget_.KillTimer(timer::kAutoScroll);
}

// ---------------------------------------------------------------- ViewSurface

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

void SessionWindows::ChooseMonitor(int index, uint16_t selection) {
  monitorIndex_ = index;
  RefreshMonitorButtons();
  if (input_) input_->MonitorChosen();
  conn_.SendControl(protocol::BuildMonitorSelection(selection));
  UpdateMenus();
}

// At most one monitor button shows: none with a single monitor, "monitor 1"
// while the first is shown, "monitor 0" for all or the last one, otherwise
// "next".
void SessionWindows::RefreshMonitorButtons() {
  int shown = 0;
  const int monitors = conn_.state().monitorCount();
  if (monitors >= 2) {
    if (monitorIndex_ == 0) {
      shown = cmd::kMonitor0 + 1;
    } else if (monitorIndex_ == kAllMonitors || monitorIndex_ == monitors - 1) {
      shown = cmd::kMonitor0;
    } else {
      shown = cmd::kNextMonitor;
    }
  }
  for (int id : {cmd::kMonitor0, cmd::kMonitor0 + 1, cmd::kNextMonitor})
    if (QAction* a = toolbarButton(id)) a->setVisible(id == shown);
}

void SessionWindows::SetViewLevel(int level, int checkId) {
  for (int id : {cmd::kViewLevel1, cmd::kViewLevel2, cmd::kViewLevel3}) Check(id, id == checkId);
  conn_.state().SetViewLevel(level);
  conn_.SendViewLevel(uint8_t(level));
  conn_.RequestFullUpdate();
}

void SessionWindows::ZoomEpilogue() {
  conn_.options().SaveToRegistry();
  FitFrameToDesktop(false);
  if (frame_) frame_->update();
  ApplyZoomMarks();
  Check(cmd::kToolbar, conn_.options().showToolbar);
  ApplyWindowMode(true);
}

void SessionWindows::DeclareFrameCommands() {
  using features::ButtonStyle;
  using features::Command;
  using features::MenuPopup;
  using features::ToolbarButton;
  const SessionCommandLine& cl = conn_.context().commandLine;
  const ViewerOptions& o = conn_.options();
  struct Item {
    int id;
    MenuPopup popup;
    int menuOrder;
    const char* text;  // null: no menu item
    bool checkable;
    int menuBit;
    std::optional<ToolbarButton> button;
  };
  auto button = [](int image, ButtonStyle style, int order, int tooltip, int bit = -1,
                   bool hidden = false) {
    ToolbarButton b;
    b.image = image;
    b.tooltip = tooltip;
    b.style = style;
    b.order = order;
    b.permissionBit = bit;
    b.startsHidden = hidden;
    return std::optional<ToolbarButton>(b);
  };
  const ButtonStyle kPlain = ButtonStyle::kPlain, kCheck = ButtonStyle::kCheck,
                    kGroup = ButtonStyle::kGroup;
  const Item items[] = {
      {cmd::kRefresh, MenuPopup::kSession, 10, "&Refresh screen", false, -1,
       button(25, kPlain, 301, 1333)},
      {cmd::kFeatureBit, MenuPopup::kSession, 20, "Send &feature bit", false, 1,
       button(10, kPlain, 303, 1331, 1)},
      {cmd::kCloseSession, MenuPopup::kSession, 110, "&Close session", false, -1, std::nullopt},
      {cmd::kZoom50, MenuPopup::kView, 10, "Zoom &50 %", true, -1, std::nullopt},
      {cmd::kZoom75, MenuPopup::kView, 20, "Zoom &75 %", true, -1, std::nullopt},
      {cmd::kZoom100, MenuPopup::kView, 30, "Zoom &100 %", true, -1, std::nullopt},
      {cmd::kZoomFit, MenuPopup::kView, 40, "&Fit to window", true, -1,
       button(32, kPlain, 604, 1865)},
      {cmd::kToolbar, MenuPopup::kView, 120, "&Toolbar", true, -1, std::nullopt},
      {cmd::kViewLevel1, MenuPopup::kView, 210, "View level &1", true, -1, std::nullopt},
      {cmd::kViewLevel2, MenuPopup::kView, 220, "View level &2", true, -1, std::nullopt},
      {cmd::kViewLevel3, MenuPopup::kView, 230, "View level &3", true, -1, std::nullopt},
      {cmd::kInputControl, MenuPopup::kControl, 10, "&Input control", true, -1,
       button(27, kCheck, 100, 1352)},
      {cmd::kCtrlEsc, MenuPopup::kControl, 20, "Send Ctrl+&Esc", false, -1, std::nullopt},
      {cmd::kCtrlAltDel, MenuPopup::kControl, 30, "Send Ctrl+Alt+&Del", false, -1, std::nullopt},
      {cmd::kWholeScreen, MenuPopup::kControl, 110, "&Whole screen", true, -1,
       button(17, kGroup, 201, 1327, 0)},
      {cmd::kPointPick, MenuPopup::kControl, 120, "&Point pick", true, 0,
       button(18, kGroup, 202, 1328, 0)},
      {cmd::kRectPick, MenuPopup::kControl, 130, "&Rectangle pick", true, 0,
       button(19, kGroup, 203, 1329, 0)},
      {cmd::kPointerTrace, MenuPopup::kControl, 210, "Pointer &trace", true, -1, std::nullopt},
      {cmd::kMonitor0, MenuPopup::kView, 0, nullptr, false, -1,
       button(29, kPlain, 601, 1866, -1, true)},
      {cmd::kMonitor0 + 1, MenuPopup::kView, 0, nullptr, false, -1,
       button(30, kPlain, 602, 1866, -1, true)},
      {cmd::kMonitor0 + 2, MenuPopup::kView, 0, nullptr, false, -1, std::nullopt},
      {cmd::kMonitor0 + 3, MenuPopup::kView, 0, nullptr, false, -1, std::nullopt},
      {cmd::kMonitor4, MenuPopup::kView, 0, nullptr, false, -1, std::nullopt},
      {cmd::kNextMonitor, MenuPopup::kView, 0, nullptr, false, -1,
       button(31, kPlain, 603, 1866, -1, true)},
  };
  for (const Item& item : items) {
    Command c;
    c.id = item.id;
    c.popup = item.popup;
    c.menuOrder = item.menuOrder;
    if (item.text) c.text = item.text;
    c.checkable = item.checkable;
    c.permissionBit = item.menuBit;
    c.button = item.button;
    const int id = item.id;
    c.run = [this, id](intptr_t lParam) { RunFrameCommand(id, lParam); };
    switch (id) {
      case cmd::kViewLevel2:
      case cmd::kViewLevel3:
        c.enabled = [this] { return Above33(conn_); };
        break;
      case cmd::kCtrlEsc:
      case cmd::kCtrlAltDel:
        c.enabled = [&cl] { return !cl.controlOff; };
        break;
      case cmd::kInputControl:
        c.checked = [&cl] { return !cl.controlOff; };
        break;
      case cmd::kZoom50:
      case cmd::kZoom75:
      case cmd::kZoom100:
        c.checked = [&o, id] {
          return o.zoomMode == (id == cmd::kZoom50 ? 50 : id == cmd::kZoom75 ? 75 : 100);
        };
        break;
      case cmd::kZoomFit:
        c.checked = [&o] { return o.zoomMode == 0 || o.zoomMode == -1; };
        break;
      case cmd::kToolbar:
        c.checked = [&o] { return o.showToolbar; };
        break;
      case cmd::kWholeScreen:
      case cmd::kPointPick:
      case cmd::kRectPick: {
        const int kind = id - cmd::kWholeScreen;
        // A monitor chosen as the area leaves the three marks as they are.
        c.checked = [this, kind, id] {
          if (!input_) return false;
          const PointerInput& p = input_->input().pointer();
          if (p.areaKind() == kAreaKindMonitor) {
            QAction* a = action(id);
            return a && a->isChecked();
          }
          return p.areaKind() == kind;
        };
        break;
      }
      case cmd::kPointerTrace:
        c.checked = [this] { return input_ && input_->input().pointer().pointerTrace(); };
        break;
      default:
        break;
    }
    seam_.AddCommand(std::move(c));
  }
}

void SessionWindows::Command(int id, intptr_t lParam) {
  try {
    if (!seam_.RunCommand(id, lParam)) Log::Get().Print(3, "Command %d: nothing to do\n", id);
  } catch (const std::exception& e) {
    // A failed write has already asked the frame to close.
    Log::Get().Print(0, "Command %d ended: %s\n", id, e.what());
  }
}

void SessionWindows::RunFrameCommand(int id, intptr_t lParam) {
  ViewerOptions& o = conn_.options();
  SessionCommandLine& cl = conn_.context().commandLine;
  {
    switch (id) {
      case cmd::kCtrlEsc:
        if (input_) input_->SendCtrlEsc();
        return;
      case cmd::kCtrlAltDel:
        if (input_) input_->SendCtrlAltDel();
        return;
      case cmd::kWholeScreen:
        monitorIndex_ = kAllMonitors;
        RefreshMonitorButtons();
        if (input_) input_->SelectWholeScreen();
        UpdateMenus();
        return;
      case cmd::kPointPick:
        if (input_) input_->StartPointPick();
        UpdateMenus();
        return;
      case cmd::kRectPick:
        if (input_) input_->StartRectanglePick();
        UpdateMenus();
        return;
      case cmd::kPointerTrace:
        // The trace and the drawing both want the left button: drawing ends
        // first.
        if (const features::Command* draw = seam_.FindCommand(cmd::kDrawStart);
            draw && draw->checked && draw->checked())
          Command(cmd::kDrawStart, 0);
        if (input_) Check(cmd::kPointerTrace, input_->TogglePointerTrace());
        return;
      case cmd::kNextMonitor: {
        const int monitors = conn_.state().monitorCount();
        // The host is told "all monitors" here whatever index comes next; the
        // index only moves the toolbar's choice.
        ChooseMonitor(monitors > 0 ? (monitorIndex_ + 1) % monitors : 0, kAllMonitors);
        return;
      }
      case cmd::kMonitor0:
      case cmd::kMonitor0 + 1:
      case cmd::kMonitor0 + 2:
      case cmd::kMonitor0 + 3:
      case cmd::kMonitor0 + 4:
        ChooseMonitor(id - cmd::kMonitor0, uint16_t(id - cmd::kMonitor0));
        return;
      case cmd::kZoom50:
      case cmd::kZoom75:
        o.zoomMode = id == cmd::kZoom50 ? 50 : 75;
        o.scaling = true;
        o.scaleNumX = o.scaleNumY = id == cmd::kZoom50 ? 1 : 3;
        o.scaleDenX = o.scaleDenY = id == cmd::kZoom50 ? 2 : 4;
        ZoomEpilogue();
        SetViewLevel(2, cmd::kViewLevel2);
        return;
      case cmd::kZoom100:
        o.zoomMode = 100;
        o.scaling = false;
        o.scaleNumX = o.scaleNumY = o.scaleDenX = o.scaleDenY = 1;
        ZoomEpilogue();
        if (Above33(conn_)) {
          SetViewLevel(2, cmd::kViewLevel2);
        } else {
          SetViewLevel(1, cmd::kViewLevel1);
        }
        return;
      case cmd::kZoomFit:
        if ((o.zoomMode == 0 || o.zoomMode == -1) && lParam != 1) return;
        o.scaling = true;
        if (conn_.state().monitorCount() < 2) {
          o.zoomMode = 0;
          o.scaleNumX = o.scaleNumY = o.scaleDenX = o.scaleDenY = 1;
        } else {
          o.zoomMode = -1;  // the layout computes the fit-height scale
        }
        ZoomEpilogue();
        SetViewLevel(2, cmd::kViewLevel2);
        return;
      case cmd::kToolbar:
        o.showToolbar = !o.showToolbar;
        o.showToolbarSaved = o.showToolbar;
        Check(cmd::kToolbar, o.showToolbar);
        o.SaveToRegistry();
        FitFrameToDesktop(false);
        return;
      case cmd::kViewLevel1:
        SetViewLevel(1, cmd::kViewLevel1);
        return;
      case cmd::kViewLevel2:
        SetViewLevel(2, cmd::kViewLevel2);
        return;
      case cmd::kViewLevel3:
        SetViewLevel(3, cmd::kViewLevel3);
        return;
      case cmd::kRefresh:
        conn_.RequestFullUpdate();
        return;
      case cmd::kInputControl:
        if (!(cl.featureFlags & 0x40)) cl.controlOff = !cl.controlOff;
        if (input_) input_->SetControlOff(cl.controlOff);
        if (QAction* a = toolbarButton(cmd::kInputControl)) a->setChecked(!cl.controlOff);
        Check(cmd::kInputControl, !cl.controlOff);
        return;
      case cmd::kCloseSession:
        frameTarget_.Post(WM_CLOSE, 0, 0);
        return;
      case cmd::kFeatureBit:
        conn_.SendControl(
            protocol::BuildTwoByte(protocol::kFeatureBit, (cl.featureFlags & 0x80) ? 1 : 0));
        return;
      default:
        return;
    }
  }
}

void SessionWindows::Close(uintptr_t reason) {
  if (!frame_ || closing_) return;
  if (reason == 0) {
    int answer = QtMessageBoxes::ShowOnGui(frame_, res::LoadString(4408),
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
  menuActions_.clear();
  toolActions_.clear();
  if (hooks_.destroyed) hooks_.destroyed();
}

void SessionWindows::Destroy() {
  hooks_.destroyed = nullptr;
  DestroyWindows();
}

}  // namespace zarvik::ui
