// An X server of the test's own (Xvfb on a display it picks itself) and the
// QApplication on it, started on first use and stopped when the test program
// ends.
#pragma once

#include <QApplication>
#include <functional>
#include <string>

namespace zarvik::ui::testing {

// The application, or null when Xvfb is not installed (why() says so).
QApplication* TestApplication();
std::string DisplayProblem();

// Serves GUI events until done() holds or the time is up; false on timeout.
bool SpinUntil(const std::function<bool()>& done, int milliseconds = 10000);
// Serves GUI events for this long.
void Spin(int milliseconds);

}  // namespace zarvik::ui::testing

// Skips the test with the reason when no X server can be had.
#define ZARVIK_REQUIRE_DISPLAY()                               \
  do {                                                         \
    if (!::zarvik::ui::testing::TestApplication())             \
      GTEST_SKIP() << ::zarvik::ui::testing::DisplayProblem(); \
  } while (0)
