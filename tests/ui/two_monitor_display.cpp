// The test display of the full-screen tests: one X screen of 3200 x 1080
// split by RandR into two monitors side by side, a 1920 x 1080 one on the
// left (the primary) and a 1280 x 1024 one on the right, as Qt reports them
// through QGuiApplication::screens().
#include "two_monitor_display.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <cstdlib>
#include <memory>

#include "test_display.h"
#include "zarvik/testing/xvfb.h"

namespace zarvik::ui::testing {
namespace {

struct Display {
  zarvik::testing::Xvfb xvfb{"3200x1080x24"};
  std::string problem = xvfb.problem();
  int argc = 1;
  char name[24] = "ui_screens_tests";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QApplication> app;

  Display() {
    if (!problem.empty()) return;
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-zarvik-test-bus", 1);
    const std::string monitors =
        "xrandr --setmonitor LEFT 1920/508x1080/286+0+0 screen && "
        "xrandr --setmonitor RIGHT 1280/338x1024/271+1920+0 none";
    if (std::system(monitors.c_str()) != 0) {
      problem = "xrandr could not split the screen into two monitors (package x11-xserver-utils)";
      return;
    }
    app = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (QGuiApplication::screens().size() != 2) {
      problem = "Qt does not see the two monitors";
      app.reset();
    }
  }
  ~Display() {
    app.reset();
    xvfb.Stop();
  }
};

std::unique_ptr<Display>& Holder() {
  static std::unique_ptr<Display> display;
  return display;
}

Display& TheDisplay() {
  if (!Holder()) Holder() = std::make_unique<Display>();
  return *Holder();
}

class DisplayEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { Holder().reset(); }
};
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

}  // namespace

QApplication* TestApplication() { return TheDisplay().app.get(); }
std::string DisplayProblem() { return TheDisplay().problem; }

bool SpinUntil(const std::function<bool()>& done, int milliseconds) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

void Spin(int milliseconds) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < milliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
}

QRect Monitor(const char* name) {
  for (QScreen* s : QGuiApplication::screens())
    if (s->name() == QLatin1String(name)) return s->geometry();
  return QRect();
}

}  // namespace zarvik::ui::testing
