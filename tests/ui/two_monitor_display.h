// The two monitors of the full-screen tests' display.
#pragma once

#include <QRect>

namespace zarvik::ui::testing {

// "LEFT" (1920 x 1080 at 0, 0, the primary) or "RIGHT" (1280 x 1024 at
// 1920, 0); empty when Qt does not know the name.
QRect Monitor(const char* name);

}  // namespace zarvik::ui::testing
