#include "zarvik/ui/frame_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QToolBar>
#include <QWindow>
#include <algorithm>

#include "zarvik/session/resources.h"
#include "zarvik/common/log.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/ui/frame_commands.h"
#include "zarvik/ui/qt_message_boxes.h"
#include "zarvik/ui/scroll_window.h"
#include "zarvik/ui/toolbar_glyphs.h"
#include "zarvik/ui/view_widget.h"

namespace zarvik::ui {

using namespace platform;

namespace {

constexpr uint32_t kMsgViewOpened = 1151;  // view: client message 8
constexpr uint32_t WM_HSCROLL = 0x0114;
constexpr uint32_t WM_VSCROLL = 0x0115;
constexpr uintptr_t kAutoScrollTimer = 1000;
constexpr unsigned kAutoScrollMs = 10;

// Menu 1404: pop-ups and their items.  An id of 0 is a separator.
struct MenuItem {
  int id;
  const char* text;
  bool checkable;
};
struct Popup {
  const char* title;
  std::vector<MenuItem> items;
};

const std::vector<Popup>& MainMenu() {
  static const std::vector<Popup> menu = {
      {"&Session",
       {{1622, "&Refresh screen", false},
        {1623, "Send &feature bit", false},
        {1624, "&Options...", false},
        {1657, "Connection &information...", false},
        {0, nullptr, false},
        {1630, "&Close session", false}}},
      {"&View",
       {{1619, "Zoom &50 %", true},
        {1620, "Zoom &75 %", true},
        {1621, "Zoom &100 %", true},
        {1631, "&Fit to window", true},
        {0, nullptr, false},
        {1618, "F&ull screen", false},
        {1632, "&Toolbar", true},
        {0, nullptr, false},
        {1683, "View level &1", true},
        {1684, "View level &2", true},
        {1685, "View level &3", true}}},
      {"&Control",
       {{1655, "&Input control", true},
        {1616, "Send Ctrl+&Esc", false},
        {1617, "Send Ctrl+Alt+&Del", false},
        {0, nullptr, false},
        {1634, "&Whole screen", true},
        {1635, "&Point pick", true},
        {1636, "&Rectangle pick", true},
        {0, nullptr, false},
        {1691, "Pointer &trace", true}}},
      {"&Tools",
       {{1637, "&Reconnect", true},
        {1693, "Reconnect (&console)", true},
        {1656, "Send &text...", false},
        {1650, "&Chat...", false},
        {1660, "&Processes...", false},
        {1659, "Screen &capture...", false},
        {1658, "&Favourite addresses...", false},
        {1649, "&Application sharing (view only)", false},
        {1661, "Application &sharing", false},
        {1893, "Pass to &technician...", false},
        {1692, "Remote &printer...", false},
        {0, nullptr, false},
        {1638, "Start &drawing", false},
        {1639, "&End drawing", false},
        {1640, "Drawing on the &host", false},
        {1641, "Pen", true},
        {1642, "Rectangle", true},
        {1643, "Ellipse", true},
        {1644, "Line", true},
        {1646, "Undo", false},
        {1647, "Clear", false},
        {1648, "Erase", false},
        {1670, "Colour black", true},
        {1671, "Colour white", true},
        {1672, "Colour red", true},
        {1673, "Colour green", true},
        {1674, "Colour blue", true},
        {1675, "Colour yellow", true},
        {1676, "Colour magenta", true},
        {1677, "Colour cyan", true},
        {1678, "Thin line", true},
        {1679, "Medium line", true},
        {1680, "Thick line", true},
        {0, nullptr, false},
        {1651, "Start &recording", false},
        {1652, "St&op recording", false},
        {1653, "P&ause recording", false},
        {1654, "Open the p&layer", false}}},
      {"&Audio/Video", {{1687, "&Start audio/video", false}, {1688, "S&top audio/video", false}}},
      {"T&ransfer",
       {{1681, "&File transfer", false},
        {1682, "File transfer &window", false},
        {1689, "&Clipboard transfer", false},
        {1690, "&Send files", false}}},
      {"&Help", {{1625, "&Manual", false}, {1626, "&About...", false}, {1686, "&Web help", false}}},
  };
  return menu;
}

// The toolbar: image, command, style, and the permission bit of its group
// (-1: always there).
enum Style { kPlain, kCheck, kGroup, kSeparator };
struct Button {
  int image;
  int id;
  Style style;
  int bit;
};

const std::vector<Button>& ToolbarButtons() {
  static const std::vector<Button> buttons = {
      {27, 1655, kCheck, -1}, {0, 0, kSeparator, -1}, {17, 1634, kGroup, 0},
      {18, 1635, kGroup, 0},  {19, 1636, kGroup, 0},  {0, 0, kSeparator, 0},
      {25, 1622, kPlain, -1}, {26, 1624, kPlain, -1}, {10, 1623, kPlain, 1},
      {20, 1637, kPlain, 2},  {15, 1656, kPlain, 3},  {14, 1650, kPlain, 4},
      {12, 1657, kPlain, 5},  {28, 1660, kPlain, 6},  {13, 1659, kPlain, 7},
      {11, 1649, kPlain, 8},  {16, 1658, kPlain, 9},  {0, 0, kSeparator, -1},
      {21, 1651, kCheck, 12}, {22, 1653, kGroup, 12}, {23, 1652, kPlain, 12},
      {24, 1654, kPlain, 12}, {0, 0, kSeparator, 12}, {8, 1638, kCheck, 10},
      {0, 1641, kGroup, 10},  {1, 1642, kGroup, 10},  {2, 1643, kGroup, 10},
      {3, 1644, kGroup, 10},  {5, 1646, kPlain, 10},  {6, 1647, kPlain, 10},
      {7, 1648, kPlain, 10},  {0, 0, kSeparator, -1}, {29, 1857, kPlain, -1},
      {30, 1858, kPlain, -1}, {31, 1855, kPlain, -1}, {32, 1631, kPlain, -1},
  };
  return buttons;
}

// Tooltip string of a toolbar command; 0 when it has none.
int TooltipString(int id) {
  static const std::map<int, int> kTips = {
      {1622, 1333}, {1623, 1331}, {1624, 1332}, {1631, 1865}, {1634, 1327}, {1635, 1328},
      {1636, 1329}, {1637, 1330}, {1638, 1344}, {1641, 1345}, {1642, 1346}, {1643, 1347},
      {1644, 1348}, {1646, 1349}, {1647, 1350}, {1648, 1351}, {1649, 1338}, {1650, 1335},
      {1651, 1340}, {1652, 1342}, {1653, 1341}, {1654, 1343}, {1655, 1352}, {1656, 1334},
      {1657, 1336}, {1658, 1339}, {1659, 1337}, {1660, 1353}, {1855, 1866}, {1857, 1866},
      {1858, 1866}};
  auto it = kTips.find(id);
  return it == kTips.end() ? 0 : it->second;
}

// Area kinds of the selection last sent (menu check marks).
constexpr int kAreaKindMonitor = 3;
// The monitor index meaning "all monitors".
constexpr int kAllMonitors = 255;

bool Above33(const protocol::ClientConnection& c) {
  return c.serverMajor > 3 || (c.serverMajor == 3 && c.serverMinor > 3);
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

void FrameWidget::changeEvent(QEvent* event) { QMainWindow::changeEvent(event); }

// ------------------------------------------------------------- SessionWindows

SessionWindows::SessionWindows(protocol::ClientConnection& conn, WindowTarget& frameTarget,
                               WindowTarget& viewTarget, SessionWindowsHooks hooks)
    : conn_(conn), frameTarget_(frameTarget), viewTarget_(viewTarget), hooks_(std::move(hooks)) {}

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
  vh.mayPaint = [this] { return conn_.connected.load() || conn_.sessionRestore.load(); };
  vh.pointer = [this](int x, int y) { OnPointer(x, y); };
  view_ = new ViewWidget(conn_.framebuffer(), std::move(vh), scroll_);
  view_->hide();
  view_->SetInput(input_);
  UpdateViewCursor();

  frameTarget_.Attach(
      frame_, [this](uint32_t m, uintptr_t w, intptr_t l) { return FrameMessage(m, w, l); });
  viewTarget_.Attach(view_,
                     [this](uint32_t m, uintptr_t w, intptr_t l) { return ViewMessage(m, w, l); });
  geometry_.remoteWidth = conn_.serverInit.width;
  geometry_.remoteHeight = conn_.serverInit.height;
}

void SessionWindows::SetInput(WindowInput* input) {
  input_ = input;
  if (view_) view_->SetInput(input);
}

void SessionWindows::BuildMenu() {
  QMenuBar* bar = frame_->menuBar();
  for (const Popup& popup : MainMenu()) {
    QMenu* menu = bar->addMenu(QString::fromUtf8(popup.title));
    connect(menu, &QMenu::aboutToShow, this, [this] { UpdateMenus(); });
    for (const MenuItem& item : popup.items) {
      if (item.id == 0) {
        menu->addSeparator();
        continue;
      }
      QAction* a = menu->addAction(QString::fromUtf8(item.text));
      a->setCheckable(item.checkable);
      a->setData(item.id);
      int id = item.id;
      // A check mark is the frame's to set, not the click's.
      connect(a, &QAction::triggered, this, [this, a, id] {
        if (a->isCheckable()) a->setChecked(!a->isChecked());
        frameTarget_.Post(WM_COMMAND, uintptr_t(id), 0);
      });
      menuActions_[id] = a;
    }
  }
  // Bit 18 clear: the console reconnect item is not in the menu at all.
  if (!Permitted(18)) {
    if (QAction* a = menuActions_[1693]) {
      a->deleteLater();
      menuActions_.erase(1693);
    }
  }
  // Bit 13 clear: no audio/video pop-up.
  if (!Permitted(13)) {
    QList<QAction*> tops = bar->actions();
    if (tops.size() > 4) {
      for (QAction* a : tops[4]->menu()->actions()) menuActions_.erase(a->data().toInt());
      bar->removeAction(tops[4]);
    }
  }
  Check(1632, conn_.options().showToolbar);
  ApplyZoomMarks();
  Check(1683 + std::clamp(conn_.viewLevel, 1, 3) - 1, true);
}

void SessionWindows::BuildToolbar() {
  toolbar_ = new QToolBar(frame_);
  toolbar_->setObjectName(QString::number(cmd::kToolbarId));
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setIconSize(QSize(20, 20));
  toolbar_->setContentsMargins(4, 0, 0, 0);  // the 4-pixel indent
  toolbar_->toggleViewAction()->setEnabled(false);
  frame_->addToolBar(Qt::TopToolBarArea, toolbar_);
  QActionGroup* group = nullptr;
  for (const Button& b : ToolbarButtons()) {
    if (!Permitted(b.bit)) continue;
    if (b.style == kSeparator) {
      toolbar_->addSeparator();
      group = nullptr;
      continue;
    }
    QAction* a = toolbar_->addAction(ToolbarGlyph(b.image), QString());
    a->setData(b.id);
    if (int tip = TooltipString(b.id)) a->setToolTip(QString::fromStdString(res::LoadString(tip)));
    if (b.style == kCheck || b.style == kGroup) a->setCheckable(true);
    if (b.style == kGroup) {
      if (!group) {
        group = new QActionGroup(a);
        group->setExclusive(true);
      }
      group->addAction(a);
    } else {
      group = nullptr;
    }
    int id = b.id;
    connect(a, &QAction::triggered, this,
            [this, id] { frameTarget_.Post(WM_COMMAND, uintptr_t(id), 0); });
    toolActions_[id] = a;
  }
  // Drawing sub-buttons show only while drawing; monitor buttons only with
  // several remote monitors.
  if (Permitted(10))
    for (int id : {1641, 1642, 1643, 1644, 1646, 1647, 1648})
      if (QAction* a = toolbarButton(id)) a->setVisible(false);
  for (int id : {1857, 1858, 1855})
    if (QAction* a = toolbarButton(id)) a->setVisible(false);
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

void SessionWindows::Enable(int id, bool on) {
  if (QAction* a = action(id)) a->setEnabled(on);
}

void SessionWindows::UpdateMenus() {
  const SessionCommandLine& cl = conn_.context().commandLine;
  const bool newer = Above33(conn_);
  for (int id : {1681, 1682, 1684, 1685})
    if (!newer) Enable(id, false);
  Enable(1616, !cl.controlOff);
  Enable(1617, !cl.controlOff);
  Enable(1634, true);
  Enable(1635, Permitted(0));
  Enable(1636, Permitted(0));
  static const std::vector<std::pair<int, std::vector<int>>> kBits = {{1, {1623, 1682, 1690}},
                                                                      {2, {1637}},
                                                                      {3, {1656}},
                                                                      {4, {1650}},
                                                                      {5, {1657}},
                                                                      {6, {1660}},
                                                                      {7, {1659}},
                                                                      {8, {1649}},
                                                                      {9, {1658}}};
  for (const auto& [bit, ids] : kBits)
    for (int id : ids) Enable(id, Permitted(bit));
  // Not drawing: start is possible with the drawing permission, the tools
  // are not.
  Enable(1638, Permitted(10));
  Enable(1640, Permitted(10) && Permitted(11));
  for (int id : {1639, 1641, 1642, 1643, 1644, 1646, 1647, 1648, 1670, 1671, 1672, 1673, 1674, 1675,
                 1676, 1677, 1678, 1679, 1680})
    Enable(id, false);
  // Not recording.
  Enable(1651, Permitted(12));
  Enable(1652, false);
  Enable(1653, false);
  Enable(1654, Permitted(12));
  Enable(1687, Permitted(13));
  Enable(1688, false);
  Enable(1661, Permitted(14));
  Enable(1681, newer && Permitted(1) && Permitted(15));
  Enable(1689, Permitted(16));
  Enable(1893, Permitted(17));
  Check(1655, !cl.controlOff);
  if (input_) {
    const PointerInput& p = input_->input().pointer();
    if (p.areaKind() != kAreaKindMonitor) {
      Check(1634, p.areaKind() == 0);
      Check(1635, p.areaKind() == 1);
      Check(1636, p.areaKind() == 2);
    }
    Check(cmd::kPointerTrace, p.pointerTrace());
  }
  ApplyZoomMarks();
}

void SessionWindows::ApplyZoomMarks() {
  const int zoom = conn_.options().zoomMode;
  Check(1619, zoom == 50);
  Check(1620, zoom == 75);
  Check(1621, zoom == 100);
  Check(1631, zoom == 0 || zoom == -1);
}

// ------------------------------------------------------------------ geometry

void SessionWindows::SetTitle(const std::string& title) {
  if (frame_) frame_->setWindowTitle(QString::fromStdString(title));
}

void SessionWindows::FitFrameToDesktop(bool centre) {
  if (!frame_) return;
  ViewerOptions& o = conn_.options();
  geometry_.remoteWidth = conn_.serverInit.width;
  geometry_.remoteHeight = conn_.serverInit.height;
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
}

void SessionWindows::LayoutViewArea() {
  if (!frame_ || !scroll_ || !view_) return;
  ViewerOptions& o = conn_.options();
  if (toolbar_) toolbar_->setVisible(o.showToolbar);
  geometry_.remoteWidth = conn_.serverInit.width;
  geometry_.remoteHeight = conn_.serverInit.height;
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
  if (!view_) return;
  for (const fb::Rect& r : rects) {
    ViewRect v = RemoteToViewRect(geometry_, r.x, r.y, r.x + r.w, r.y + r.h);
    view_->update(QRect(QPoint(v.left, v.top), QPoint(v.right - 1, v.bottom - 1)));
  }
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
    viewTarget_.KillTimer(kAutoScrollTimer);
  } else {
    viewTarget_.SetTimer(kAutoScrollTimer, kAutoScrollMs);
  }
}

void SessionWindows::AutoScrollTick() {
  int dx, dy;
  ZoneDirection(autoScrollZone_, dx, dy);
  if (!ScrollViewBy(dx, dy)) viewTarget_.KillTimer(kAutoScrollTimer);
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

void SessionWindows::UpdateViewCursor() {
  if (!view_) return;
  view_->setCursor(pickCursor_ ? PickCursor() : ViewCursor(conn_.options().localCursorKind));
}

// ------------------------------------------------------------------ messages

intptr_t SessionWindows::ViewMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case protocol::WM_REQUEST_UPDATE:
      conn_.SendAppropriateFramebufferUpdateRequest();
      return 0;
    case kMsgViewOpened:
      conn_.SendControl(protocol::BuildTypeOnly(protocol::kViewOpened));
      return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
      OnScroll(message == WM_HSCROLL, int(wParam & 0xFFFF), int(wParam >> 16));
      return 0;
    case WM_TIMER:
      switch (wParam) {
        case protocol::kByteRateTimer:
          conn_.OnByteRateTimer();
          return 0;
        case protocol::kKeepAliveTimer:
          conn_.OnKeepAliveTimer();
          return 0;
        case kAutoScrollTimer:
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
      return hooks_.frameMessage ? hooks_.frameMessage(message, wParam, lParam) : 0;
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
  if (conn_.monitorCount >= 2) {
    if (monitorIndex_ == 0) {
      shown = 1858;
    } else if (monitorIndex_ == kAllMonitors || monitorIndex_ == conn_.monitorCount - 1) {
      shown = 1857;
    } else {
      shown = 1855;
    }
  }
  for (int id : {1857, 1858, 1855})
    if (QAction* a = toolbarButton(id)) a->setVisible(id == shown);
}

void SessionWindows::SetViewLevel(int level, int checkId) {
  for (int id : {1683, 1684, 1685}) Check(id, id == checkId);
  if (conn_.viewLevel != level) conn_.oneShotUpdateRequest = true;
  conn_.viewLevel = level;
  conn_.SendViewLevel(uint8_t(level));
  conn_.RequestFullUpdate();
}

void SessionWindows::ZoomEpilogue() {
  conn_.options().SaveToRegistry();
  FitFrameToDesktop(false);
  if (frame_) frame_->update();
  ApplyZoomMarks();
  Check(1632, conn_.options().showToolbar);
}

void SessionWindows::Command(int id, intptr_t lParam) {
  ViewerOptions& o = conn_.options();
  SessionCommandLine& cl = conn_.context().commandLine;
  try {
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
        // No drawing overlay in these windows, so there is none to leave first.
        if (input_) Check(cmd::kPointerTrace, input_->TogglePointerTrace());
        return;
      case cmd::kNextMonitor:
        // The host is told "all monitors" here whatever index comes next; the
        // index only moves the toolbar's choice.
        ChooseMonitor(conn_.monitorCount > 0 ? (monitorIndex_ + 1) % conn_.monitorCount : 0,
                      kAllMonitors);
        return;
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
        SetViewLevel(2, 1684);
        return;
      case cmd::kZoom100:
        o.zoomMode = 100;
        o.scaling = false;
        o.scaleNumX = o.scaleNumY = o.scaleDenX = o.scaleDenY = 1;
        ZoomEpilogue();
        if (Above33(conn_)) {
          SetViewLevel(2, 1684);
        } else {
          SetViewLevel(1, 1683);
        }
        return;
      case cmd::kZoomFit:
        if ((o.zoomMode == 0 || o.zoomMode == -1) && lParam != 1) return;
        o.scaling = true;
        if (conn_.monitorCount < 2) {
          o.zoomMode = 0;
          o.scaleNumX = o.scaleNumY = o.scaleDenX = o.scaleDenY = 1;
        } else {
          o.zoomMode = -1;  // the layout computes the fit-height scale
        }
        ZoomEpilogue();
        SetViewLevel(2, 1684);
        return;
      case cmd::kToolbar:
        o.showToolbar = !o.showToolbar;
        o.showToolbarSaved = o.showToolbar;
        Check(1632, o.showToolbar);
        o.SaveToRegistry();
        FitFrameToDesktop(false);
        return;
      case cmd::kViewLevel1:
        SetViewLevel(1, 1683);
        return;
      case cmd::kViewLevel2:
        SetViewLevel(2, 1684);
        return;
      case cmd::kViewLevel3:
        SetViewLevel(3, 1685);
        return;
      case cmd::kRefresh:
        conn_.RequestFullUpdate();
        return;
      case cmd::kInputControl:
        if (!(cl.featureFlags & 0x40)) cl.controlOff = !cl.controlOff;
        if (input_) input_->SetControlOff(cl.controlOff);
        if (QAction* a = toolbarButton(cmd::kInputControl)) a->setChecked(!cl.controlOff);
        Check(1655, !cl.controlOff);
        return;
      case cmd::kCloseSession:
        frameTarget_.Post(WM_CLOSE, 0, 0);
        return;
      default:
        if (hooks_.featureCommand) hooks_.featureCommand(id, lParam);
        return;
    }
  } catch (const std::exception& e) {
    // A failed write has already asked the frame to close.
    Log::Get().Print(0, "Command %d ended: %s\n", id, e.what());
  }
}

void SessionWindows::Close(uintptr_t reason) {
  if (!frame_ || closing_) return;
  if (reason == 0) {
    int answer = QtMessageBoxes::ShowOnGui(frame_, res::LoadString(4408),
                                           res::LoadString(res::IDS_CAPTION), MB_OKCANCEL);
    if (answer != IDOK || !frame_ || closing_) return;
  } else if (reason == 1 && conn_.sessionRestore) {
    return;
  }
  closing_ = true;
  conn_.options().SaveToRegistry();
  if (hooks_.stopRecording) hooks_.stopRecording();
  try {
    conn_.SendQuit(reason == 0);
  } catch (const std::exception& e) {
    Log::Get().Print(0, "Quit message not sent: %s\n", e.what());
    conn_.SendQuit(false);
  }
  DestroyWindows();
}

void SessionWindows::DestroyWindows() {
  if (destroyed_) return;
  destroyed_ = true;
  // WM_DESTROY
  if (hooks_.consoleNotice) hooks_.consoleNotice();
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
