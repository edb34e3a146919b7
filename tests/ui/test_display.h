// An X server of the test's own (Xvfb on a display it picks itself) and the
// QApplication on it, started on first use and stopped when the test program
// ends.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zarvik::ui::testing {

// The X server a test program asks for: its screen ("WxHxD"), what to do on
// it before the application starts, and a check once it runs (each returns
// the text of a problem, empty when all is well).  Every test program links
// one definition: one_screen_display.cpp or two_monitor_display.cpp.
struct DisplayRequest {
  std::string screen;
  std::function<std::string()> prepare;
  std::function<std::string()> check;
};
DisplayRequest RequestedDisplay();

// The application, or null when Xvfb is not installed (why() says so).
QApplication* TestApplication();
std::string DisplayProblem();

// Serves GUI events until done() holds or the time is up; false on timeout.
bool SpinUntil(const std::function<bool()>& done, int milliseconds = 10000);
// Serves GUI events for this long.
void Spin(int milliseconds);

// Acts on the next modal window once it is up: act is asked every 10 ms
// while a modal window is open, until it returns true.
void AnswerNextModal(std::function<bool(QWidget*)> act);
// Clicks button b of w when w is a message box that has it (its text to
// *text); false otherwise.
bool ClickBox(QWidget* w, QMessageBox::StandardButton b, std::string* text = nullptr);
// Messages as hex, each followed by a space.
std::string Hex(const std::vector<std::vector<uint8_t>>& messages);

}  // namespace zarvik::ui::testing

// Skips the test with the reason when no X server can be had.
#define ZARVIK_REQUIRE_DISPLAY()                               \
  do {                                                         \
    if (!::zarvik::ui::testing::TestApplication())             \
      GTEST_SKIP() << ::zarvik::ui::testing::DisplayProblem(); \
  } while (0)
