// The ZarvikViewer program with a display: its session window appears on the
// test's X server, and the program ends with its session when the host goes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "test_display.h"
#include "zarvik/testing/viewer_session.h"

namespace zarvik::ui {
namespace {

// Titles of the X windows whose name contains text (xdotool).
std::string FindWindows(const std::string& text) {
  std::string cmd = "xdotool search --name '" + text + "' getwindowname %@ 2>/dev/null";
  return zarvik::testing::CommandOutput(cmd);
}

TEST(ViewerProgramWithDisplay, ShowsTheSessionWindowAndEndsWhenTheHostGoes) {
  ZARVIK_REQUIRE_DISPLAY();  // sets DISPLAY for the programs started here
  if (::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
  zarvik::testing::ViewerSession session;
  // The simulators listen on ports of their choosing and say which.
  auto* host = session.StartReadyHost(
      {"--listen", "0", "--scheme", "1", "--name", "WINDOWED-DESK", "--size", "320x200"});
  ASSERT_TRUE(host);
  ASSERT_TRUE(session.StartRelayToHost());
  // The notice of the end closes by itself after two seconds; the viewer
  // picks the platform for the test's display itself.
  auto* viewer = session.StartViewer({.session = "UI-SESSION",
                                      .settings = "\"vEndNoticeSeconds\"=dword:00000002\n",
                                      .display = zarvik::testing::ViewerDisplay::kTestProgram});

  std::string titles;
  for (int i = 0; i < 600 && titles.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    titles = FindWindows("WINDOWED-DESK");
  }
  EXPECT_EQ(titles.rfind("WINDOWED-DESK, ", 0), 0u) << titles << session.Trace();
  EXPECT_EQ(viewer->WaitExit(std::chrono::seconds(1)), -1) << "the session stays open";

  // The host goes away: the session closes its window, a notice says why,
  // and the program ends with it once the notice is gone, without announcing
  // a quit.
  host->Kill(SIGKILL);
  std::string notices;
  for (int i = 0; i < 300 && notices.empty(); ++i) {
    notices = FindWindows("Session ended");
    if (notices.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(notices.rfind("Session ended - WINDOWED-DESK, ", 0), 0u) << notices;
  EXPECT_EQ(viewer->WaitExit(std::chrono::seconds(30)), 0) << session.ViewerOutput();
  std::string trace = session.Trace();
  EXPECT_NE(trace.find("Session ends: The remote computer closed the connection."),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("Exit ZarvikViewer"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Send a Quit Message to Host"), std::string::npos);
  EXPECT_TRUE(FindWindows("WINDOWED-DESK").empty());
}

}  // namespace
}  // namespace zarvik::ui
