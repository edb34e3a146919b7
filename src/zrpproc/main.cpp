// zrpproc: prints the page images of a job received from the remote computer
// ("-print"), or packs the pages printed locally on the virtual printer into a
// job and tells the viewer (any other command line).
//
// Environment: ZRPPROC_DIR names the shared job folder instead of the
// program's own folder (each job has a folder of its own inside it, see
// zarvik/zrpproc/job_folder.h); ZRPPROC_OUTPUT ("pdf:PATH", "printer:NAME" or "cancel") prints
// without the dialog, for unattended use and tests.
#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zarvik/platform/desktop_bus.h"
#include "zarvik/platform/window_system.h"
#include "zarvik/ui/qt_translations.h"
#include "zarvik/zrpproc/collect_mode.h"
#include "zarvik/zrpproc/diagnostics.h"
#include "zarvik/zrpproc/job_folder.h"
#include "zarvik/zrpproc/page_printer.h"
#include "zarvik/zrpproc/print_mode.h"
#include "zarvik/zrpproc/print_target.h"

namespace {

const std::string* g_jobFolder = nullptr;
QtMessageHandler g_qtHandler = nullptr;

// Qt ends the process on a fatal message, typically when there is no display
// to connect to.  Nothing gets printed then, but the job's images must still
// not stay behind.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (g_qtHandler) g_qtHandler(type, context, message);
    return;
  }
  zarvik::zrpproc::Diagnostic("%s", message.toLocal8Bit().constData());
  zarvik::zrpproc::Diagnostic("Qt cannot start, printing nothing");
  if (g_jobFolder) zarvik::zrpproc::RemoveRunFolder(*g_jobFolder);
  std::_Exit(1);
}

bool HasEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

void PrintJob(int& argc, char** argv, const std::string& folder,
              const zarvik::zrpproc::PrintTarget& target) {
  using zarvik::zrpproc::Diagnostic;
  using zarvik::zrpproc::PrintTarget;
  if (target.kind == PrintTarget::kCancel) return;
  if (target.unattended()) {
    // Nobody is at the screen, and there may be no screen at all.
    if (!HasEnv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  } else if (!HasEnv("QT_QPA_PLATFORM") && !HasEnv("DISPLAY") && !HasEnv("WAYLAND_DISPLAY")) {
    // Without a display the dialog cannot be shown; that is a cancel, and
    // the images are still cleared away.
    Diagnostic("no display for the print dialog, printing nothing");
    return;
  }
  g_jobFolder = &folder;
  g_qtHandler = qInstallMessageHandler(OnQtMessage);
  zarvik::platform::UseTheDesktopsWindowSystem();
  zarvik::platform::UseOnlyTheDesktopsBus();
  QApplication app(argc, argv);
  zarvik::ui::InstallQtTranslations();
  zarvik::zrpproc::PrintOutcome outcome = zarvik::zrpproc::PrintPages(folder, target);
  if (!outcome.cancelled && outcome.pages == 0) Diagnostic("nothing was printed");
}

}  // namespace

int main(int argc, char** argv) {
  const bool printMode = argc == 2 && std::strcmp(argv[1], "-print") == 0;
  const std::string base = zarvik::zrpproc::JobFolder();
  if (!printMode) {
    zarvik::zrpproc::RunCollectMode(base);
    return 0;
  }
  const zarvik::zrpproc::PrintTarget target =
      zarvik::zrpproc::ParsePrintTarget(std::getenv("ZRPPROC_OUTPUT"));
  zarvik::zrpproc::RunPrintMode(
      base, [&](const std::string& folder) { PrintJob(argc, argv, folder, target); });
  return 0;
}
