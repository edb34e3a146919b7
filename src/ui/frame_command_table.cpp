// The frame's own commands, one row each: where it stands in the menus and on
// the toolbar, the permission bit it needs, and its enable, check and run
// rules.  The features declare theirs the same way, on the same seam.
#include <QAction>

#include "zarvik/common/format.h"
#include "zarvik/common/log.h"
#include "zarvik/platform/folders.h"
#include "zarvik/platform/processes.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/session/language.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/ui/about_dialog.h"
#include "zarvik/ui/frame_window.h"
#include "zarvik/ui/qt_message_boxes.h"
#include "zarvik/ui/toolbar_glyphs.h"

namespace zarvik::ui {

using namespace platform;

namespace {

using features::ButtonStyle;
using features::MakeButton;
using features::MenuPopup;

// Area kinds of the selection last sent (menu check marks).
constexpr int kAreaKindMonitor = 3;
// The monitor index meaning "all monitors".
constexpr int kAllMonitors = 255;
constexpr const char* kAppSharingProgram = "ZarvikASServer.exe";

}  // namespace

void SessionWindows::DeclareFrameCommands() {
  const SessionCommandLine& cl = conn_.context().commandLine;
  const ViewerOptions& o = conn_.options();
  const ButtonStyle kPlain = ButtonStyle::kPlain, kCheck = ButtonStyle::kCheck,
                    kGroup = ButtonStyle::kGroup;
  auto above33 = [this] { return conn_.host().above33(); };
  auto controlOn = [this] { return !conn_.state().controlOff(); };
  auto zoomed = [&o](int mode) { return [&o, mode] { return o.zoomMode == mode; }; };
  // The three area marks; a monitor chosen as the area leaves them as they are.
  auto areaChecked = [this](int id) {
    return [this, id] {
      if (!input_) return false;
      const PointerInput& p = input_->input().pointer();
      if (p.areaKind() == kAreaKindMonitor) {
        QAction* a = action(id);
        return a && a->isChecked();
      }
      return p.areaKind() == id - cmd::kWholeScreen;
    };
  };
  auto monitor = [this](int index) {
    return [this, index](intptr_t) { ChooseMonitor(index, uint16_t(index)); };
  };
  auto zoom = [this](int id) { return [this, id](intptr_t) { ZoomTo(id); }; };
  auto viewLevel = [this](int level, int id) {
    return [this, level, id](intptr_t) { SetViewLevel(level, id); };
  };

  features::Command rows[] = {
      // ---- Session.
      {.id = cmd::kRefresh,
       .popup = MenuPopup::kSession,
       .menuOrder = 10,
       .text = "&Refresh screen",
       .button = MakeButton(glyph::kRefresh, kPlain, 301, res::IDS_TIP_REFRESH),
       .run = [this](intptr_t) { conn_.RequestFullUpdate(); }},
      {.id = cmd::kFeatureBit,
       .popup = MenuPopup::kSession,
       .menuOrder = 20,
       .text = "Send &feature bit",
       .hint = "Sends the remote computer this session's feature flag for it (bit 7 of the "
               "feature word the session was started with); what it switches on is up to the "
               "remote software",
       .button =
           MakeButton(glyph::kFeatureBit, kPlain, 303, res::IDS_TIP_FEATURE_BIT, perm::kFeatureBit),
       .permissionBit = perm::kFeatureBit,
       .run = [this,
               &cl](intptr_t) { conn_.SendControl(protocol::BuildFeatureBit(cl.featureFlags)); }},
      {.id = cmd::kCloseSession,
       .popup = MenuPopup::kSession,
       .menuOrder = 110,
       .text = "&Close session",
       .run = [this](intptr_t) { frameTarget_.Post(WM_CLOSE, 0, 0); }},
      // ---- View: zoom, toolbar, view levels.
      {.id = cmd::kZoom50,
       .popup = MenuPopup::kView,
       .menuOrder = 10,
       .text = "Zoom &50 %",
       .checkable = true,
       .checked = zoomed(50),
       .run = zoom(cmd::kZoom50)},
      {.id = cmd::kZoom75,
       .popup = MenuPopup::kView,
       .menuOrder = 20,
       .text = "Zoom &75 %",
       .checkable = true,
       .checked = zoomed(75),
       .run = zoom(cmd::kZoom75)},
      {.id = cmd::kZoom100,
       .popup = MenuPopup::kView,
       .menuOrder = 30,
       .text = "Zoom &100 %",
       .checkable = true,
       .checked = zoomed(100),
       .run = zoom(cmd::kZoom100)},
      {.id = cmd::kZoomFit,
       .popup = MenuPopup::kView,
       .menuOrder = 40,
       .text = "&Fit to window",
       .checkable = true,
       // A check button, so the toolbar shows the fitted view as the menu does.
       .button = MakeButton(glyph::kFit, kCheck, 604, res::IDS_TIP_FIT),
       .checked = [&o] { return o.zoomMode == 0 || o.zoomMode == -1; },
       .run = [this](intptr_t lParam) { ZoomToFit(lParam); }},
      {.id = cmd::kToolbar,
       .popup = MenuPopup::kView,
       .menuOrder = 120,
       .text = "&Toolbar",
       .checkable = true,
       .checked = [&o] { return o.showToolbar; },
       .run = [this](intptr_t) { ToggleToolbar(); }},
      {.id = cmd::kViewLevel1,
       .popup = MenuPopup::kView,
       .menuOrder = 210,
       .text = "View level &1",
       .hint = "The viewer asks for every screen update itself: the lightest load on a slow "
               "connection",
       .checkable = true,
       .run = viewLevel(1, cmd::kViewLevel1)},
      {.id = cmd::kViewLevel2,
       .popup = MenuPopup::kView,
       .menuOrder = 220,
       .text = "View level &2",
       .hint = "The remote computer sends screen updates as they happen, without being asked "
               "(the usual level)",
       .checkable = true,
       .enabled = above33,
       .run = viewLevel(2, cmd::kViewLevel2)},
      {.id = cmd::kViewLevel3,
       .popup = MenuPopup::kView,
       .menuOrder = 230,
       .text = "View level &3",
       .hint = "The remote computer sends screen updates without being asked, at its highest "
               "level",
       .checkable = true,
       .enabled = above33,
       .run = viewLevel(3, cmd::kViewLevel3)},
      // ---- Control.
      {.id = cmd::kInputControl,
       .popup = MenuPopup::kControl,
       .menuOrder = 10,
       .text = "&Input control",
       .checkable = true,
       .button = MakeButton(glyph::kInputControl, kCheck, 100, res::IDS_TIP_INPUT_CONTROL),
       .checked = controlOn,
       .run = [this](intptr_t) { ToggleInputControl(); }},
      {.id = cmd::kCtrlEsc,
       .popup = MenuPopup::kControl,
       .menuOrder = 20,
       .text = "Send Ctrl+&Esc",
       .enabled = controlOn,
       .run =
           [this](intptr_t) {
             if (input_) input_->SendCtrlEsc();
           }},
      {.id = cmd::kCtrlAltDel,
       .popup = MenuPopup::kControl,
       .menuOrder = 30,
       .text = "Send Ctrl+Alt+&Del",
       .enabled = controlOn,
       .run =
           [this](intptr_t) {
             if (input_) input_->SendCtrlAltDel();
           }},
      {.id = cmd::kWholeScreen,
       .popup = MenuPopup::kControl,
       .menuOrder = 110,
       .text = "&Whole screen",
       .checkable = true,
       .button =
           MakeButton(glyph::kWholeScreen, kGroup, 201, res::IDS_TIP_WHOLE_SCREEN, perm::kAreaPick),
       .checked = areaChecked(cmd::kWholeScreen),
       .run =
           [this](intptr_t) {
             monitorIndex_ = kAllMonitors;
             RefreshMonitorButtons();
             if (input_) input_->SelectWholeScreen();
             UpdateMenus();
           }},
      {.id = cmd::kPointPick,
       .popup = MenuPopup::kControl,
       .menuOrder = 120,
       .text = "&Point pick",
       .checkable = true,
       .button =
           MakeButton(glyph::kPointPick, kGroup, 202, res::IDS_TIP_POINT_PICK, perm::kAreaPick),
       .permissionBit = perm::kAreaPick,
       .checked = areaChecked(cmd::kPointPick),
       .run =
           [this](intptr_t) {
             if (input_) input_->StartPointPick();
             UpdateMenus();
           }},
      {.id = cmd::kRectPick,
       .popup = MenuPopup::kControl,
       .menuOrder = 130,
       .text = "&Rectangle pick",
       .checkable = true,
       .button = MakeButton(glyph::kRectPick, kGroup, 203, res::IDS_TIP_RECT_PICK, perm::kAreaPick),
       .permissionBit = perm::kAreaPick,
       .checked = areaChecked(cmd::kRectPick),
       .run =
           [this](intptr_t) {
             if (input_) input_->StartRectanglePick();
             UpdateMenus();
           }},
      {.id = cmd::kPointerTrace,
       .popup = MenuPopup::kControl,
       .menuOrder = 210,
       .text = "Pointer &trace",
       .checkable = true,
       .checked = [this] { return input_ && input_->input().pointer().pointerTrace(); },
       .run = [this](intptr_t) { TogglePointerTrace(); }},
      // ---- Monitors: toolbar buttons and the monitor menu built later.
      {.id = cmd::kMonitor0,
       .popup = MenuPopup::kView,
       .button = MakeButton(glyph::kMonitor1, kPlain, 601, res::IDS_TIP_MONITOR, -1, true),
       .run = monitor(0)},
      {.id = cmd::kMonitor0 + 1,
       .popup = MenuPopup::kView,
       .button = MakeButton(glyph::kMonitor2, kPlain, 602, res::IDS_TIP_MONITOR, -1, true),
       .run = monitor(1)},
      {.id = cmd::kMonitor0 + 2, .popup = MenuPopup::kView, .run = monitor(2)},
      {.id = cmd::kMonitor0 + 3, .popup = MenuPopup::kView, .run = monitor(3)},
      {.id = cmd::kMonitor4, .popup = MenuPopup::kView, .run = monitor(4)},
      {.id = cmd::kNextMonitor,
       .popup = MenuPopup::kView,
       .button = MakeButton(glyph::kNextMonitor, kPlain, 603, res::IDS_TIP_MONITOR, -1, true),
       .run =
           [this](intptr_t) {
             const int monitors = conn_.state().monitorCount();
             // The host is told "all monitors" here whatever index comes next;
             // the index only moves the toolbar's choice.
             ChooseMonitor(monitors > 0 ? (monitorIndex_ + 1) % monitors : 0, kAllMonitors);
           }},
      // ---- Full screen, help, application sharing, all monitors.
      {.id = cmd::kFullScreen,
       .popup = MenuPopup::kView,
       .menuOrder = 300,
       .text = "F&ull screen",
       .run = [this](intptr_t) { SetFullScreen(!conn_.options().fullScreen); }},
      {.id = cmd::kManual,
       .popup = MenuPopup::kHelp,
       .menuOrder = 10,
       .text = "&Manual",
       .run = [this](intptr_t) { OpenDocument(res::IDS_MANUAL_DOCUMENT); }},
      {.id = cmd::kWebHelp,
       .popup = MenuPopup::kHelp,
       .menuOrder = 20,
       .text = "Help on the &web",
       .run = [this](intptr_t) { OpenDocument(res::IDS_HELP_PAGE); }},
      {.id = cmd::kAbout,
       .popup = MenuPopup::kHelp,
       .menuOrder = 110,
       .text = "&About ZarvikViewer...",
       .run = [this](intptr_t) { ShowAbout(); }},
      {.id = cmd::kAppSharingView,
       .popup = MenuPopup::kTools,
       .menuOrder = 500,
       .text = "Application sharing (&view only)",
       .button = MakeButton(glyph::kShareView, kPlain, 310, res::IDS_TIP_APP_SHARING,
                            perm::kAppSharingView),
       .permissionBit = perm::kAppSharingView,
       .run = [this](intptr_t) { StartAppSharing(true); }},
      {.id = cmd::kAppSharing,
       .popup = MenuPopup::kTools,
       .menuOrder = 510,
       .text = "&Application sharing",
       .permissionBit = perm::kAppSharing,
       .run = [this](intptr_t) { StartAppSharing(false); }},
      // The monitor menu is built when the host reports its monitors.
      {.id = cmd::kAllMonitors,
       .popup = MenuPopup::kView,
       .run = [this](intptr_t) { ShowAllMonitors(); }},
      // The system menu's minimise and restore arrive as commands too (the
      // title bar's Minimize sends one).
      {.id = int(SC_MINIMIZE),
       .popup = MenuPopup::kView,
       .run =
           [this](intptr_t) {
             SetDormantByUser(true);
             if (frame_) frame_->showMinimized();
           }},
      {.id = int(SC_RESTORE),
       .popup = MenuPopup::kView,
       .run =
           [this](intptr_t) {
             SetDormantByUser(false);
             RestoreFrame();
           }},
  };
  for (features::Command& row : rows) seam_.AddCommand(std::move(row));
}

// ---------------------------------------------------------------- the rules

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
  // Which button shows decides what a click chooses; its picture and text
  // say which monitor is on the screen now, so the technician need not
  // work that out from the choice offered.
  const bool all = monitorIndex_ == kAllMonitors;
  const QString now = all ? tr("all monitors") : tr("monitor %1").arg(monitorIndex_ + 1);
  QString click;
  if (shown == cmd::kMonitor0 || shown == cmd::kMonitor0 + 1)
    click = tr("click for monitor %1").arg(shown - cmd::kMonitor0 + 1);
  else
    click = tr("click for the next monitor");
  for (int id : {cmd::kMonitor0, cmd::kMonitor0 + 1, cmd::kNextMonitor}) {
    QAction* a = toolbarButton(id);
    if (!a) continue;
    a->setVisible(id == shown);
    if (id != shown) continue;
    a->setIcon(MonitorGlyph(all ? 0 : monitorIndex_ + 1));
    a->setText(all ? tr("All monitors") : tr("Monitor %1").arg(monitorIndex_ + 1));
    a->setStatusTip(tr("Showing %1; %2").arg(now, click));
  }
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

void SessionWindows::ZoomTo(int id) {
  ViewerOptions& o = conn_.options();
  if (id == cmd::kZoom100) {
    o.zoomMode = 100;
    o.scaling = false;
    o.scaleNumX = o.scaleNumY = o.scaleDenX = o.scaleDenY = 1;
    ZoomEpilogue();
    if (conn_.host().above33()) {
      SetViewLevel(2, cmd::kViewLevel2);
    } else {
      SetViewLevel(1, cmd::kViewLevel1);
    }
    return;
  }
  const bool half = id == cmd::kZoom50;
  o.zoomMode = half ? 50 : 75;
  o.scaling = true;
  o.scaleNumX = o.scaleNumY = half ? 1 : 3;
  o.scaleDenX = o.scaleDenY = half ? 2 : 4;
  ZoomEpilogue();
  SetViewLevel(2, cmd::kViewLevel2);
}

// lParam 1 fits again even when the view is already fitted.
void SessionWindows::ZoomToFit(intptr_t lParam) {
  ViewerOptions& o = conn_.options();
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
}

void SessionWindows::ToggleToolbar() {
  ViewerOptions& o = conn_.options();
  o.showToolbar = !o.showToolbar;
  o.showToolbarSaved = o.showToolbar;
  Check(cmd::kToolbar, o.showToolbar);
  o.SaveToRegistry();
  FitFrameToDesktop(false);
}

void SessionWindows::ToggleInputControl() {
  protocol::SessionState& st = conn_.state();
  if (!(conn_.context().commandLine.featureFlags & flag::kControlFixed))
    st.SetControlOff(!st.controlOff());
  const bool off = st.controlOff();
  if (input_) input_->SetControlOff(off);
  if (QAction* a = toolbarButton(cmd::kInputControl)) a->setChecked(!off);
  Check(cmd::kInputControl, !off);
  if (strip_) strip_->Apply(SessionStripBar::State::kViewOnly, off, {}, std::nullopt);
}

void SessionWindows::TogglePointerTrace() {
  // The trace and the drawing both want the left button: drawing ends first.
  if (const features::Command* draw = seam_.FindCommand(cmd::kDrawStart);
      draw && draw->checked && draw->checked())
    Command(cmd::kDrawStart, 0);
  if (input_) Check(cmd::kPointerTrace, input_->TogglePointerTrace());
}

void SessionWindows::OpenDocument(int stringId) {
  const std::string target = res::LoadString(stringId);
  if (target.empty()) return;
  if (platform::OpenWithDefaultHandler(target)) return;
  Log::Get().Print(1, "Cannot open %s\n", target.c_str());
  QtMessageBoxes::ShowOnGui(frame_,
                            StringPrintf(Localized("%s could not be opened: the desktop has no "
                                                   "program to open it with (xdg-open).")
                                             .c_str(),
                                         target.c_str()),
                            res::LoadString(res::IDS_CAPTION), MB_OK | MB_ICONWARNING);
}

void SessionWindows::ShowAbout() { AboutDialog::Run(frame_); }

// The sibling program shares the technician's applications with the remote
// computer; it is told the session's relay code and the frame to report to.
void SessionWindows::StartAppSharing(bool viewOnly) {
  if (!frame_) return;
  const std::string program = platform::ResolveProgram(kAppSharingProgram);
  if (program.empty()) {
    QtMessageBoxes::ShowOnGui(
        frame_,
        StringPrintf(Localized("Application sharing cannot start: %s is not installed beside "
                               "the viewer (looked in %s and along PATH).")
                         .c_str(),
                     kAppSharingProgram, platform::ProgramDirectory().c_str()),
        res::LoadString(res::IDS_CAPTION), MB_OK | MB_ICONWARNING);
    return;
  }
  const std::string frameHandle = std::to_string(uint64_t(frame_->winId()));
  frame_->showMinimized();
  // One instance at a time: a running one gives way.
  platform::StopProcessBeforeRestart(kAppSharingProgram);
  std::vector<std::string> words = {program, conn_.context().commandLine.relayCode, frameHandle};
  if (viewOnly) words.push_back("VIEWONLY");
  if (platform::StartProcess(words) >= 0) return;
  QtMessageBoxes::ShowOnGui(
      frame_,
      StringPrintf(Localized("Application sharing cannot start: %s did not run.").c_str(),
                   program.c_str()),
      res::LoadString(res::IDS_CAPTION), MB_OK | MB_ICONWARNING);
}

void SessionWindows::RefreshAppSharing() {
  const bool installed = !platform::ResolveProgram(kAppSharingProgram).empty();
  const QString why = tr("Not available: %1 is not installed beside the viewer.")
                          .arg(QString::fromLatin1(kAppSharingProgram));
  for (int id : {cmd::kAppSharingView, cmd::kAppSharing}) {
    const features::Command* c = seam_.FindCommand(id);
    const bool permitted = c && Permitted(c->permissionBit);
    if (QAction* a = action(id)) {
      a->setEnabled(permitted && installed);
      a->setStatusTip(installed ? QString() : why);
    }
    if (QAction* b = toolbarButton(id)) {
      const std::string tip = res::LoadString(res::IDS_TIP_APP_SHARING);
      b->setEnabled(permitted && installed);
      b->setStatusTip(installed ? QString::fromStdString(tip) : why);
      b->setToolTip(PlainToolTip(installed ? tip : tip + "\n" + why.toStdString()));
    }
  }
}

void SessionWindows::ShowAllMonitors() {
  monitorIndex_ = kAllMonitors;
  RefreshMonitorButtons();
  if (input_) input_->input().pointer().setAreaKind(0);
  conn_.SendControl(protocol::BuildAreaSelection(0, 0, 0, 0, 0));
  UpdateMenus();
}

}  // namespace zarvik::ui
