// Full screen on the monitor that holds the frame, its title bar and popup
// menu, scrolling at the screen's edges, the menu of the remote monitors, and
// the dormant mode of a minimised frame.
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "zarvik/common/log.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/session/language.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/ui/frame_window.h"
#include "zarvik/ui/qt_message_boxes.h"
#include "zarvik/ui/title_bar.h"
#include "zarvik/ui/toolbar_glyphs.h"
#include "zarvik/ui/view_geometry.h"

namespace zarvik::ui {

using namespace platform;

namespace {

constexpr int kAllMonitorsIndex = 255;
constexpr int kMaxMonitors = 5;
// Texts of the full-screen notice and the popup menu's items.
constexpr int kFullScreenNotice = res::IDS_FULL_SCREEN_NOTICE;
constexpr int kPopupFeatureBit = res::IDS_POPUP_FEATURE_BIT;
constexpr int kPopupLeave = res::IDS_POPUP_LEAVE_FULL_SCREEN;
constexpr int kPopupClose = res::IDS_POPUP_CLOSE_SESSION;
// Texts of the "next monitor" item: with all monitors shown it offers a single
// one, otherwise all of them.
constexpr int kTextAllMonitors = res::IDS_ALL_MONITORS;
constexpr int kTextSingleMonitor = res::IDS_SINGLE_MONITOR;
// The pointer resting against a screen edge keeps the view scrolling at this
// pace (the window system reports no further moves of a resting pointer).
constexpr int kEdgeRepeatMs = 10;

}  // namespace

void SessionWindows::BuildFullScreenParts() {
  TitleBar::Hooks h;
  h.close = [this] { frameTarget_.Post(WM_COMMAND, uintptr_t(cmd::kCloseSession), 0); };
  h.maximize = [this] { frameTarget_.Post(WM_COMMAND, uintptr_t(cmd::kFullScreen), 0); };
  h.minimize = [this] { frameTarget_.Post(WM_SYSCOMMAND, SC_MINIMIZE, 0); };
  h.tool = [this](int id, QPoint below) {
    if (id == TitleBar::kQuality) {
      if (fullScreenQualityMenu_) fullScreenQualityMenu_->popup(below);
    } else {
      frameTarget_.Post(WM_COMMAND, uintptr_t(id), 0);
    }
  };
  titleBar_ = new TitleBar(frame_, std::move(h));
  fullScreenQualityMenu_ = new QMenu(frame_);
  fullScreenQualityMenu_->setObjectName("FullScreenQualityMenu");

  fullScreenMenu_ = new QMenu(frame_);
  fullScreenMenu_->setObjectName("FullScreenMenu");
  auto add = [this](int id, int text) {
    QAction* a = fullScreenMenu_->addAction(QString::fromStdString(res::LoadString(text)));
    a->setData(id);
    connect(a, &QAction::triggered, this,
            [this, id] { frameTarget_.Post(WM_COMMAND, uintptr_t(id), 0); });
  };
  add(cmd::kFeatureBit, kPopupFeatureBit);
  fullScreenMenu_->addSeparator();
  add(cmd::kFullScreen, kPopupLeave);
  fullScreenMenu_->addSeparator();
  add(cmd::kCloseSession, kPopupClose);

  frame_->SetUserStateHook([this](bool minimised) { SetDormantByUser(minimised); });
  frame_->SetPlacedHook([this] { KeepFrameInsideWorkArea(); });
}

QRect SessionWindows::FrameMonitor() const {
  QRect area;
  if (frame_) area = frame_->isMinimized() ? frame_->normalGeometry() : frame_->frameGeometry();
  QScreen* best = nullptr;
  int64_t bestArea = 0;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect common = s->geometry().intersected(area);
    const int64_t a = int64_t(common.width()) * common.height();
    if (a > bestArea) {
      best = s;
      bestArea = a;
    }
  }
  if (!best) best = QGuiApplication::primaryScreen();
  return best ? best->geometry() : QRect();
}

void SessionWindows::SetFullScreen(bool on) {
  if (!frame_) return;
  ViewerOptions& o = conn_.options();
  if (!on) {
    o.fullScreen = false;
    ApplyWindowMode(false);
    RestoreZoomAfterFullScreen(zoomBeforeFullScreen_);
    // The frame where and as large as it was, not where the full-screen
    // geometry left it (its title bar above the screen).
    if (!geometryBeforeFullScreen_.isEmpty()) {
      placementChecks_ = 0;
      frame_->restoreGeometry(geometryBeforeFullScreen_);
      geometryBeforeFullScreen_.clear();
    }
    return;
  }
  if (!o.fullScreen) geometryBeforeFullScreen_ = frame_->saveGeometry();
  zoomBeforeFullScreen_ = o.zoomMode;
  // The desktop as large as the monitor allows, its shape kept (the layout
  // centres it between borders) unless the technician wants it stretched.
  const QRect monitor = FrameMonitor();
  const int remoteW = conn_.state().desktopWidth(), remoteH = conn_.state().desktopHeight();
  if (remoteW > 0 && remoteH > 0 && monitor.width() > 0 && monitor.height() > 0) {
    // In device pixels, as the options keep the zoom.
    const PixelRatio ratio = ViewPixelRatio();
    const FullScreenScale s = FullScreenScaleFor(
        remoteW, remoteH, int(int64_t(monitor.width()) * ratio.num / ratio.den),
        int(int64_t(monitor.height()) * ratio.num / ratio.den), o.fullScreenStretch);
    o.scaling = s.scaling;
    o.scaleNumX = s.numX;
    o.scaleDenX = s.denX;
    o.scaleNumY = s.numY;
    o.scaleDenY = s.denY;
  }
  o.fullScreen = true;
  ApplyWindowMode(false);
  FitFrameToDesktop(false);
  if (view_) view_->update();
  conn_.RequestFullUpdate();
}

void SessionWindows::RestoreZoomAfterFullScreen(int zoomMode) {
  switch (zoomMode) {
    case 0:
      Command(cmd::kZoomFit, 0);
      break;
    case -1:
      Command(cmd::kZoomFit, 1);
      break;
    case 50:
      Command(cmd::kZoom50, 0);
      break;
    case 75:
      Command(cmd::kZoom75, 0);
      break;
    case 100:
      Command(cmd::kZoom100, 0);
      break;
    default:
      break;
  }
}

void SessionWindows::ApplyWindowMode(bool quiet) {
  if (!frame_) return;
  ViewerOptions& o = conn_.options();
  if (o.fullScreen) {
    if (!quiet && !o.fullScreenNoticeOff) {
      bool off = false;
      QtMessageBoxes::ShowOnGui(view_, res::LoadString(kFullScreenNotice),
                                res::LoadString(res::IDS_CAPTION), MB_OK, &off);
      // The box ran the event loop: the session may have gone or changed.
      if (!frame_) return;
      if (off) {
        o.fullScreenNoticeOff = true;
        o.SaveToRegistry();
      }
      if (!o.fullScreen) return;
    }
    if (toolbar_) toolbar_->hide();
    frame_->menuBar()->hide();
    // Applied again while already full screen (a zoom command), the toolbar
    // state saved on the way in stays.
    if (!fullScreenStyles_) o.showToolbarSaved = o.showToolbar;
    fullScreenStyles_ = true;
    o.showToolbar = false;
    PlaceFullScreenFrame();
    if (titleBar_) {
      RefreshTitleBarTools();
      titleBar_->MoveToMonitor(FrameMonitor());
      titleBar_->SlideIn();
      RefreshTitleBarText();
    }
    return;
  }
  frame_->menuBar()->show();
  if (conn_.state().monitorCount() > 1) RebuildMonitorMenu();
  ApplyZoomMarks();
  o.showToolbar = o.showToolbarSaved;
  fullScreenStyles_ = false;
  Check(cmd::kToolbar, o.showToolbar);
  if (toolbar_) toolbar_->setVisible(o.showToolbar);
  const int level = conn_.state().viewLevel();
  if (level >= 1 && level <= 3)
    for (int id : {cmd::kViewLevel1, cmd::kViewLevel2, cmd::kViewLevel3})
      Check(id, id == cmd::kViewLevel1 + level - 1);
  // A frame another program has hidden stays hidden.
  if (frame_->isVisible()) frame_->showNormal();
  if (titleBar_) titleBar_->SlideOutAndHide();
}

// The frame covers its monitor.  Asking the window manager for full screen
// takes away the decorations and keeps panels below it; the geometry is set
// as well for a desktop without a window manager.
void SessionWindows::PlaceFullScreenFrame() {
  if (!frame_) return;
  const QRect monitor = FrameMonitor();
  frame_->setGeometry(monitor);
  if (!frame_->isFullScreen()) frame_->showFullScreen();
  frame_->raise();
  frame_->activateWindow();
  // The bar belongs above the frame it serves.
  if (titleBar_ && titleBar_->isVisible()) titleBar_->raise();
  LayoutViewArea();
}

void SessionWindows::RestoreFrame() {
  if (!frame_) return;
  if (conn_.options().fullScreen) {
    frame_->showFullScreen();
  } else {
    frame_->showNormal();
  }
  frame_->raise();
  if (titleBar_ && titleBar_->isVisible()) titleBar_->raise();
}

void SessionWindows::RefreshTitleBarText() {
  if (!titleBar_) return;
  QString text = QString::fromStdString(conn_.host().desktopName);
  const QString states = strip_ ? strip_->summary() : QString();
  if (!states.isEmpty()) text += QStringLiteral("  \u00b7  ") + states;
  titleBar_->SetText(text);
  titleBar_->setToolTip(strip_ ? strip_->details() : QString());
}

bool SessionWindows::ScrollAtScreenEdge(int x, int y) {
  if (!view_ || !conn_.options().fullScreen) return false;
  const ViewGeometry& g = geometry_;
  const QRect monitor = FrameMonitor();
  const int numX = g.scaling ? g.scaleNumX : 1, denX = g.scaling ? g.scaleDenX : 1;
  const int numY = g.scaling ? g.scaleNumY : 1, denY = g.scaling ? g.scaleDenY : 1;
  if (denX <= 0 || denY <= 0) return false;
  int dx = 0, dy = 0;
  if (x <= 3) {
    dx = -16 * numX / denX;
  } else if (x >= monitor.width() - 4) {
    dx = 16 * numX / denX;
  }
  if (y <= 3) {
    dy = -4 * numY / denY;
  } else if (y >= monitor.height() - 4) {
    dy = 4 * numY / denY;
  }
  if ((dx == 0 && dy == 0) || !ScrollViewBy(dx, dy)) return false;
  // While the pointer rests there the view goes on scrolling.
  const QPoint at = view_->mapToGlobal(QPoint(x, y));
  if (QCursor::pos() == at) {
    QTimer::singleShot(kEdgeRepeatMs, view_, [this, x, y, at] {
      if (view_ && conn_.options().fullScreen && QCursor::pos() == at) ScrollAtScreenEdge(x, y);
    });
  }
  return true;
}

void SessionWindows::OpenFullScreenMenu() {
  if (!view_ || !fullScreenMenu_ || fullScreenMenu_->isVisible()) return;
  // The items obey the same rules as their menu items (1623 wants
  // permission bit 1); the mask is only final after the handshake.
  for (QAction* a : fullScreenMenu_->actions()) {
    if (a->isSeparator()) continue;
    if (const features::Command* c = seam_.FindCommand(a->data().toInt()))
      a->setEnabled(Permitted(c->permissionBit) && (!c->enabled || c->enabled()));
  }
  fullScreenMenu_->popup(view_->mapToGlobal(QPoint(20, 20)));
}

// The bar's tools are the menu items' commands under the menu items' rules,
// explained by the toolbar's tips where the toolbar has the command.
void SessionWindows::RefreshTitleBarTools() {
  if (!titleBar_) return;
  auto allowed = [this](const features::Command& c) {
    return Permitted(c.permissionBit) && (!c.enabled || c.enabled());
  };
  auto tip = [](const features::Command& c) {
    if (c.button && c.button->tooltip) return PlainToolTip(res::LoadString(c.button->tooltip));
    if (!c.hint.empty()) return PlainToolTip(Localized(c.hint));
    return QString::fromStdString(Localized(c.text)).remove('&').remove(QStringLiteral("..."));
  };
  struct Entry {
    int id;
    int glyph;  // a toolbar picture for a command that has no button there
  };
  const Entry entries[] = {
      {cmd::kCtrlAltDel, glyph::kInputControl}, {cmd::kChat, glyph::kChat},
      {cmd::kSendFiles, glyph::kFeatureBit},    {cmd::kNextMonitor, glyph::kNextMonitor},
      {TitleBar::kQuality, glyph::kOptions},    {cmd::kFullScreen, -1}};
  std::vector<TitleBar::Tool> tools;
  std::vector<std::pair<int, bool>> enabled;
  for (const Entry& e : entries) {
    if (e.id == TitleBar::kQuality) {
      if (!fullScreenQualityMenu_) continue;
      fullScreenQualityMenu_->clear();
      for (int id : {cmd::kViewLevel1, cmd::kViewLevel2, cmd::kViewLevel3}) {
        const features::Command* c = seam_.FindCommand(id);
        if (!c) continue;
        QAction* a = fullScreenQualityMenu_->addAction(QString::fromStdString(Localized(c->text)));
        a->setData(id);
        a->setCheckable(true);
        a->setChecked(conn_.state().viewLevel() == id - cmd::kViewLevel1 + 1);
        a->setEnabled(allowed(*c));
        connect(a, &QAction::triggered, this,
                [this, id] { frameTarget_.Post(WM_COMMAND, uintptr_t(id), 0); });
      }
      tools.push_back({e.id, ToolbarGlyph(e.glyph), tr("Picture quality")});
      enabled.emplace_back(e.id, !fullScreenQualityMenu_->isEmpty());
      continue;
    }
    const features::Command* c = seam_.FindCommand(e.id);
    if (!c) continue;
    // One monitor: nothing to choose, as the monitor menu is not there either.
    if (e.id == cmd::kNextMonitor && conn_.state().monitorCount() <= 1) continue;
    const QIcon icon = e.glyph < 0 ? ResourceIcon(res::IDB_TITLE_MAXIMIZE)
                       : c->button ? ToolbarGlyph(c->button->image)
                                   : ToolbarGlyph(e.glyph);
    tools.push_back({e.id, icon,
                     e.id == cmd::kFullScreen
                         ? QString::fromStdString(res::LoadString(kPopupLeave)).remove('&')
                         : tip(*c)});
    enabled.emplace_back(e.id, allowed(*c));
  }
  titleBar_->SetTools(tools);
  for (auto [id, on] : enabled)
    if (TitleBarButton* b = titleBar_->button(id)) b->setEnabled(on);
}

void SessionWindows::OpenSessionMenu() {
  if (conn_.options().fullScreen) {
    OpenFullScreenMenu();
    return;
  }
  // The menu bar's first menu, open and ready for the arrow keys.
  if (!frame_) return;
  QMenuBar* bar = frame_->menuBar();
  const QList<QAction*> menus = bar->actions();
  if (!menus.isEmpty() && !bar->isHidden()) bar->setActiveAction(menus.first());
}

// ------------------------------------------------------------ remote monitors

void SessionWindows::MonitorsChanged() {
  RebuildMonitorMenu();
  if (conn_.options().fullScreen) RefreshTitleBarTools();
  // A point, a rectangle or a monitor chosen on the old layout means nothing
  // on the new one.
  if (input_ && input_->input().pointer().areaKind() != 0) Command(cmd::kWholeScreen, 0);
}

void SessionWindows::RebuildMonitorMenu() {
  if (!frame_) return;
  if (monitorMenu_) {
    for (int id = cmd::kNextMonitor; id <= cmd::kMonitor4; ++id) menuActions_.erase(id);
    delete monitorMenu_.data();
  }
  const int monitors = conn_.state().monitorCount();
  if (monitors > 1) {
    QMenuBar* bar = frame_->menuBar();
    monitorMenu_ = new QMenu(tr("&Monitors"), bar);
    monitorMenu_->setObjectName(QString::number(res::IDR_MONITOR_MENU));
    connect(monitorMenu_, &QMenu::aboutToShow, this, [this] { UpdateMenus(); });
    auto add = [this](int id, const QString& text, bool checkable) {
      QAction* a = monitorMenu_->addAction(text);
      a->setData(id);
      a->setCheckable(checkable);
      connect(a, &QAction::triggered, this, [this, a, id] {
        // The marks are the frame's to set.
        if (a->isCheckable()) a->setChecked(!a->isChecked());
        frameTarget_.Post(WM_COMMAND, uintptr_t(id), 0);
      });
      menuActions_[id] = a;
    };
    add(cmd::kNextMonitor, QString::fromStdString(res::LoadString(kTextSingleMonitor)), false);
    add(cmd::kAllMonitors, tr("&Whole remote desktop"), false);
    monitorMenu_->addSeparator();
    for (int n = 0; n < std::min(monitors, kMaxMonitors); ++n)
      add(cmd::kMonitor0 + n, tr("Monitor &%1").arg(n + 1), true);
    const QList<QAction*> menus = bar->actions();
    bar->insertMenu(menus.size() > 1 ? menus[1] : nullptr, monitorMenu_);
    UpdateMonitorMenu();
  }
  RefreshMonitorButtons();
}

void SessionWindows::UpdateMonitorMenu() {
  for (int id = cmd::kMonitor0; id <= cmd::kMonitor4; ++id) Check(id, false);
  QAction* next = action(cmd::kNextMonitor);
  QAction* all = action(cmd::kAllMonitors);
  if (monitorIndex_ == kAllMonitorsIndex) {
    if (next) next->setText(QString::fromStdString(res::LoadString(kTextSingleMonitor)));
    if (all) all->setEnabled(false);
  } else {
    if (next) next->setText(QString::fromStdString(res::LoadString(kTextAllMonitors)));
    Check(cmd::kMonitor0 + monitorIndex_, true);
    if (all) all->setEnabled(true);
  }
}

// ---------------------------------------------------------------- dormant mode

void SessionWindows::SetDormantByUser(bool minimised) {
  conn_.SetDormant(minimised);
  if (conn_.host().above33())
    conn_.SendControl(protocol::BuildTwoByte(protocol::kHostHidden, minimised ? 1 : 0));
}

}  // namespace zarvik::ui
