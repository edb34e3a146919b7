// The test display of the full-screen tests: one X screen of 3200 x 1080
// split by RandR into two monitors side by side, a 1920 x 1080 one on the
// left (the primary) and a 1280 x 1024 one on the right, as Qt reports them
// through QGuiApplication::screens().
#include "two_monitor_display.h"

#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>

#include "test_display.h"

namespace zarvik::ui::testing {

DisplayRequest RequestedDisplay() {
  DisplayRequest r;
  r.screen = "3200x1080x24";
  r.prepare = []() -> std::string {
    const std::string monitors =
        "xrandr --setmonitor LEFT 1920/508x1080/286+0+0 screen && "
        "xrandr --setmonitor RIGHT 1280/338x1024/271+1920+0 none";
    if (std::system(monitors.c_str()) != 0)
      return "xrandr could not split the screen into two monitors (package x11-xserver-utils)";
    return {};
  };
  r.check = []() -> std::string {
    return QGuiApplication::screens().size() == 2 ? std::string()
                                                  : "Qt does not see the two monitors";
  };
  return r;
}

QRect Monitor(const char* name) {
  for (QScreen* s : QGuiApplication::screens())
    if (s->name() == QLatin1String(name)) return s->geometry();
  return QRect();
}

}  // namespace zarvik::ui::testing
