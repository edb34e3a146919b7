// The display of most UI tests: one 1280 x 1024 screen.
#include "test_display.h"

namespace zarvik::ui::testing {

DisplayRequest RequestedDisplay() { return {"1280x1024x24", nullptr, nullptr}; }

}  // namespace zarvik::ui::testing
