// ZarvikFTServer and ZarvikFTClient: the standalone transfer programs the
// viewer starts ("ZarvikFTServer.exe -c HOST PORT -standalone", "… -viewermode").
//   ZarvikFTServer (-c HOST PORT | -l PORT | -p HOST PORT NUM) [-standalone|-viewermode]
//       receives into DataDirectory() + "Downloaded Files"
//   ZarvikFTClient (same forms) [-standalone|-viewermode] [--files PATH...]
//       sends the files chosen in a file chooser, or those after --files
// With a display they show a progress window; without one they run headless.
// The exit status is 0 when the transfer completed.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zarvik/platform/desktop_bus.h"
#include "zarvik/platform/folders.h"
#include "zarvik/platform/window_system.h"
#include "zarvik/transfer_ui/transfer_runner.h"
#include "zarvik/ui/qt_translations.h"

using namespace zarvik;

#ifndef ZARVIK_FT_SENDS
#error "define ZARVIK_FT_SENDS to 0 (server program) or 1 (client program)"
#endif

int main(int argc, char** argv) {
  const bool sends = ZARVIK_FT_SENDS;
  const char* name = sends ? "ZarvikFTClient" : "ZarvikFTServer";
  std::string arguments;
  std::vector<std::string> files;
  bool filesGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-standalone" || a == "-viewermode") continue;
    if (sends && a == "--files") {
      filesGiven = true;
      for (++i; i < argc; ++i) files.push_back(argv[i]);
      break;
    }
    arguments += (arguments.empty() ? "" : " ") + a;
  }
  std::string error;
  if (!transfer::ParseTransferArguments(arguments, &error)) {
    std::fprintf(stderr,
                 "%s: %s\nusage: %s (-c HOST PORT | -l PORT | -p HOST PORT NUM) "
                 "[-standalone|-viewermode]%s\n",
                 name, error.c_str(), name, sends ? " [--files PATH...]" : "");
    return 2;
  }
  std::unique_ptr<QApplication> app;
  if (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) {
    zarvik::platform::UseTheDesktopsWindowSystem();
    zarvik::platform::UseOnlyTheDesktopsBus();
    app = std::make_unique<QApplication>(argc, argv);
    zarvik::ui::InstallQtTranslations();
  }

  transfer_ui::RunRequest request;
  request.kind = sends ? transfer_ui::Kind::kSend : transfer_ui::Kind::kReceive;
  request.arguments = arguments;
  request.title = sends ? "Sending files" : "Receiving files";
  if (sends) {
    if (!filesGiven) files = transfer_ui::ChooseFiles();
    if (files.empty()) {
      std::fprintf(stderr, "%s: no files chosen\n", name);
      return 1;
    }
    request.items = transfer::CollectLocal(files, &error);
    if (request.items.empty()) {
      std::fprintf(stderr, "%s: %s\n", name, error.empty() ? "nothing to send" : error.c_str());
      return 1;
    }
  } else {
    request.folder = platform::DataDirectory() + "Downloaded Files";
    platform::EnsureDirectory(request.folder);
  }

  transfer::Outcome outcome;
  if (app) {
    std::thread worker([&] {
      outcome = transfer_ui::RunTransfer(request);
      QMetaObject::invokeMethod(
          app.get(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app->setQuitOnLastWindowClosed(false);
    app->exec();
    worker.join();
    if (!outcome.ok)
      QMessageBox::warning(nullptr, name,
                           QString::fromStdString("Transfer failed: " + outcome.error));
  } else {
    outcome = transfer_ui::RunTransfer(request);
  }
  std::printf("%s: transfer %s\n", name, transfer_ui::Describe(request.kind, outcome).c_str());
  return outcome.ok ? 0 : 1;
}
