// The frame's commands besides the view's own: full screen, the manual, the
// information box, the maker's help page, application sharing through the
// sibling program, all remote monitors, and the system menu's minimise and
// restore.
#include <QMenuBar>

#include "zarvik/common/format.h"
#include "zarvik/common/log.h"
#include "zarvik/platform/folders.h"
#include "zarvik/platform/processes.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/session/ids.h"
#include "zarvik/session/resources.h"
#include "zarvik/ui/about_dialog.h"
#include "zarvik/ui/frame_window.h"
#include "zarvik/ui/qt_message_boxes.h"

namespace zarvik::ui {

using namespace platform;

namespace {

// The document opened by the manual command, and the maker's help page.
constexpr int kManualDocument = 1322;
constexpr int kHelpPage = 1323;
constexpr int kAppSharingTooltip = 1338;
constexpr int kAppSharingImage = 11;
constexpr int kBitAppSharingView = 8;
constexpr int kBitAppSharing = 14;
constexpr const char* kAppSharingProgram = "ZarvikASServer.exe";

}  // namespace

void SessionWindows::DeclareMoreFrameCommands() {
  using features::Command;
  using features::MenuPopup;
  auto declare = [this](int id, MenuPopup popup, int order, const char* text, int bit,
                        std::function<void(intptr_t)> run) {
    Command c;
    c.id = id;
    c.popup = popup;
    c.menuOrder = order;
    if (text) c.text = text;
    c.permissionBit = bit;
    c.run = std::move(run);
    return c;
  };
  seam_.AddCommand(declare(cmd::kFullScreen, MenuPopup::kView, 300, "F&ull screen", -1,
                           [this](intptr_t) { SetFullScreen(!conn_.options().fullScreen); }));
  seam_.AddCommand(declare(cmd::kManual, MenuPopup::kHelp, 10, "&Manual", -1,
                           [this](intptr_t) { OpenDocument(kManualDocument); }));
  seam_.AddCommand(declare(cmd::kWebHelp, MenuPopup::kHelp, 20, "Help on the &web", -1,
                           [this](intptr_t) { OpenDocument(kHelpPage); }));
  seam_.AddCommand(declare(cmd::kAbout, MenuPopup::kHelp, 110, "&About ZarvikViewer...", -1,
                           [this](intptr_t) { ShowAbout(); }));
  Command view =
      declare(cmd::kAppSharingView, MenuPopup::kTools, 500, "Application sharing (&view only)",
              kBitAppSharingView, [this](intptr_t) { StartAppSharing(true); });
  features::ToolbarButton b;
  b.image = kAppSharingImage;
  b.tooltip = kAppSharingTooltip;
  b.permissionBit = kBitAppSharingView;
  b.order = 310;
  view.button = b;
  seam_.AddCommand(std::move(view));
  seam_.AddCommand(declare(cmd::kAppSharing, MenuPopup::kTools, 510, "&Application sharing",
                           kBitAppSharing, [this](intptr_t) { StartAppSharing(false); }));
  // The monitor menu is built when the host reports its monitors.
  seam_.AddCommand(declare(cmd::kAllMonitors, MenuPopup::kView, 0, nullptr, -1,
                           [this](intptr_t) { ShowAllMonitors(); }));
  // The system menu's minimise and restore arrive as commands too (the title
  // bar's Minimize sends one).
  seam_.AddCommand(declare(int(SC_MINIMIZE), MenuPopup::kView, 0, nullptr, -1, [this](intptr_t) {
    SetDormantByUser(true);
    if (frame_) frame_->showMinimized();
  }));
  seam_.AddCommand(declare(int(SC_RESTORE), MenuPopup::kView, 0, nullptr, -1, [this](intptr_t) {
    SetDormantByUser(false);
    RestoreFrame();
  }));
}

void SessionWindows::OpenDocument(int stringId) {
  const std::string target = res::LoadString(stringId);
  if (target.empty()) return;
  if (platform::OpenWithDefaultHandler(target)) return;
  Log::Get().Print(1, "Cannot open %s\n", target.c_str());
  QtMessageBoxes::ShowOnGui(frame_,
                            StringPrintf("%s could not be opened: the desktop has no program "
                                         "to open it with (xdg-open).",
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
        StringPrintf("Application sharing cannot start: %s is not installed beside the viewer "
                     "(looked in %s and along PATH).",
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
      frame_, StringPrintf("Application sharing cannot start: %s did not run.", program.c_str()),
      res::LoadString(res::IDS_CAPTION), MB_OK | MB_ICONWARNING);
}

void SessionWindows::ShowAllMonitors() {
  monitorIndex_ = 255;
  RefreshMonitorButtons();
  if (input_) {
    input_->input().pointer().setAreaKind(0);
  }
  conn_.SendControl(protocol::BuildAreaSelection(0, 0, 0, 0, 0));
  UpdateMenus();
}

}  // namespace zarvik::ui
