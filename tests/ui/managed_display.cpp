// The test display of the managed-desktop tests: one 1920 x 1080 screen with
// a window manager (openbox), as a technician's desktop has one.
#include <cstdlib>
#include <memory>

#include "test_display.h"
#include "zarvik/testing/window_manager.h"

namespace zarvik::ui::testing {

DisplayRequest RequestedDisplay() {
  DisplayRequest r;
  r.screen = "1920x1080x24";
  r.prepare = []() -> std::string {
    // Lives as long as the test program; it goes with the server.
    static std::unique_ptr<zarvik::testing::WindowManager> manager;
    manager = std::make_unique<zarvik::testing::WindowManager>(std::getenv("DISPLAY"));
    return manager->problem();
  };
  return r;
}

}  // namespace zarvik::ui::testing
