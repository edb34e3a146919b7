// ZarvikViewer program entry.
#include <cstring>
#include <iostream>

#include "transfer/file_transfer.h"
#include "zarvik/app/entry.h"
#include "zarvik/build_config.h"
#include "zarvik/features/session_host.h"
#include "zarvik/platform/desktop_bus.h"
#include "zarvik/platform/window_system.h"

#if ZARVIK_WITH_WINDOWS
#include <QApplication>
#include <cstdlib>
#include <memory>

#include "zarvik/ui/qt_entry_loop.h"
#include "zarvik/ui/qt_message_boxes.h"
#include "zarvik/ui/qt_session.h"
#endif

namespace {

void PrintUsage() {
  std::cout
      << "ZarvikViewer " << zarvik::build::kVersion
      << " - the technician's remote-support viewer\n\n"
      << "Started by the web launcher or the technician console:\n"
      << "  ZarvikViewer -normal ACCESSID RELAYCODE PERMISSIONS FEATURES WINDOW [NAT]\n"
      << "  ZarvikViewer -transfer ACCESSID RELAYCODE PERMISSIONS FEATURES WINDOW TITLE [NAT]\n"
      << "Started again by itself on the relayed path, after the web launcher started it:\n"
      << "  ZarvikViewer ACCESSID [RELAYCODE] NAT\n\n"
      << "For support staff:\n"
      << "  ZarvikViewer --decode-log FILE   print a trace log decoded, one line per message\n"
      << "  ZarvikViewer --help              this text\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // The sessions call the modules the entry loads, looked up at each call.
  auto transferModules = zarvik::features::MakeLoadedTransferModules([] {
    zarvik::OutsideModules& m = zarvik::LoadedModules();
    return zarvik::features::ModuleSlots{m.transferServer.get(), m.transferClient.get(),
                                         m.clipboardTransfer.get(), m.avc.get()};
  });
  zarvik::features::SetProcessTransferModules(transferModules.get());
  if (argc >= 2 && (args[1] == "--help" || args[1] == "-h")) {
    PrintUsage();
    return 0;
  }
  if (argc >= 2 && args[1] == "--decode-log") {
    if (argc != 3) {
      std::cerr << "usage: ZarvikViewer --decode-log FILE\n";
      return 2;
    }
    return zarvik::DecodeTraceLogFile(args[2], std::cout, std::cerr);
  }
#if ZARVIK_WITH_WINDOWS
  // With a display the sessions get their windows; without one (or when the
  // window system cannot be reached) they run headless.
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  if (set("DISPLAY") || set("WAYLAND_DISPLAY")) {
    // Qt ends the program when no platform can start; the offscreen platform
    // as the last choice lets the viewer notice and fall back instead.
    const bool chosen = set("QT_QPA_PLATFORM");
    // Beside Xwayland the X11 platform, so the other programs reach the frame.
    zarvik::platform::UseTheDesktopsWindowSystem("offscreen");
    zarvik::platform::UseOnlyTheDesktopsBus();
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    auto qt = std::make_unique<QApplication>(qtArgc, qtArgv);
    if (chosen || QGuiApplication::platformName() != "offscreen") {
      QApplication::setQuitOnLastWindowClosed(false);  // the sessions end the program
      zarvik::ui::InstallQtTranslations();
      zarvik::ui::QtEntryLoop loop;
      zarvik::ui::QtMessageBoxes boxes;
      zarvik::platform::SetMessageBoxService(&boxes);
      zarvik::EntryHooks hooks;
      hooks.loop = &loop;
      hooks.runLoop = [&loop] { return loop.Run(); };
      hooks.sessions = [](zarvik::SessionOwner& app) { return zarvik::ui::MakeQtSession(app); };
      int code = zarvik::RunViewer(args, hooks);
      zarvik::platform::SetMessageBoxService(nullptr);
      return code;
    }
    qt.reset();
  }
#endif
  zarvik::platform::HeadlessEntryLoop loop;
  zarvik::EntryHooks hooks;
  hooks.loop = &loop;
  hooks.runLoop = [&loop] { return loop.Run(); };
  hooks.sessions = [](zarvik::SessionOwner& app) {
    return zarvik::features::MakeHeadlessSession(app);
  };
  return zarvik::RunViewer(args, hooks);
}
