// ZPlayer: plays the recordings of ZRecorder (AVI) and ZRecorderWMV (WMV).
//   ZPlayer [FILE]
// Without a file it plays the newest recording of the Record folder.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>

#include "zarvik/platform/desktop_bus.h"
#include "zarvik/platform/folders.h"
#include "zarvik/platform/window_system.h"
#include "zarvik/recorder/player_window.h"
#include "zarvik/ui/qt_translations.h"

int main(int argc, char** argv) {
  // The codec library's own notes (clipped coefficients ...) are not ours to print.
  av_log_set_level(AV_LOG_ERROR);
  zarvik::platform::UseTheDesktopsWindowSystem();
  zarvik::platform::UseOnlyTheDesktopsBus();
  QApplication app(argc, argv);
  zarvik::ui::InstallQtTranslations();
  const QString folder =
      QString::fromStdString(zarvik::platform::DataDirectory()) + QStringLiteral("Record");
  QString file;
  const QStringList args = app.arguments();
  if (args.size() > 2) {
    std::fputs("usage: ZPlayer [FILE]\n", stderr);
    return 2;
  }
  if (args.size() == 2) {
    file = args[1];
  } else {
    const QFileInfoList newest =
        QDir(folder).entryInfoList({"*.avi", "*.wmv"}, QDir::Files, QDir::Time);
    if (!newest.isEmpty()) file = newest.first().absoluteFilePath();
  }

  zarvik::recorder::PlayerWindow window(folder);
  window.show();
  std::printf("ZPlayer: ready window=%llu\n", static_cast<unsigned long long>(window.winId()));
  std::fflush(stdout);
  if (!file.isEmpty()) {
    std::printf("ZPlayer: file %s\n", QFileInfo(file).absoluteFilePath().toUtf8().constData());
    std::fflush(stdout);
    window.OpenFile(file, true);
  }
  return app.exec();
}
