// The display of the HiDPI tests: one 1920 x 1080 screen that the toolkit
// scales to 200 %, so each window pixel covers 2 x 2 pixels of the screen.
#include <cstdlib>

#include "test_display.h"

namespace zarvik::ui::testing {

DisplayRequest RequestedDisplay() {
  DisplayRequest r;
  r.screen = "1920x1080x24";
  r.prepare = []() -> std::string {
    ::setenv("QT_SCALE_FACTOR", "2", 1);
    return "";
  };
  r.check = []() -> std::string {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 0;
    return ratio == 2 ? "" : "the screen is not scaled to 200 %";
  };
  return r;
}

}  // namespace zarvik::ui::testing
