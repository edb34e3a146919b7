// The ZarvikViewer program with a display: its session window appears on the
// test's X server, and the program ends with its session when the host goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "test_display.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/testing/child_program.h"
#include "zarvik/testing/ready_program.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik::ui {
namespace {

using zarvik::testing::ReadFile;
using zarvik::testing::ScratchDir;
using zarvik::testing::WriteFile;

using Program = zarvik::testing::ChildProgram;

// Titles of the X windows whose name contains text (xdotool).
std::string FindWindows(const std::string& text) {
  std::string cmd = "xdotool search --name '" + text + "' getwindowname %@ 2>/dev/null";
  return zarvik::testing::CommandOutput(cmd);
}

TEST(ViewerProgramWithDisplay, ShowsTheSessionWindowAndEndsWhenTheHostGoes) {
  ZARVIK_REQUIRE_DISPLAY();  // sets DISPLAY for the programs started here
  if (::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
  ScratchDir dir;
  // The simulators listen on ports of their choosing and say which.
  auto host = zarvik::testing::StartReady({HOSTSIM_PROGRAM, "--listen", "0", "--scheme", "1",
                                           "--name", "WINDOWED-DESK", "--size", "320x200"},
                                          (dir / "host.log").string());
  ASSERT_TRUE(host);
  auto relay = zarvik::testing::StartReady(
      {RELAYSIM_PROGRAM, "--port", "0", "--type", "341", "--server-ip", "127.0.0.1",
       "--server-port", std::to_string(host->port("port")), "--sessions", "1"},
      (dir / "relay.log").string());
  ASSERT_TRUE(relay);
  // The notice of the end closes by itself after two seconds.
  zarvik::testing::WriteRelayPortSettings(dir / "registry", relay->port("relay"),
                                          "\"vEndNoticeSeconds\"=dword:00000002\n");
  zarvik::testing::ScopedEnv reg{"ZARVIK_REGISTRY", (dir / "registry").string()};
  zarvik::testing::ScopedEnv data{"ZARVIK_DATA_DIR", (dir / "data").string() + "/"};
  zarvik::testing::ScopedEnv platform{"QT_QPA_PLATFORM", ""};  // the program picks it

  Program viewer({VIEWER_PROGRAM, "-normal", "UI-SESSION", "CODE", "4294967295", "48", "0"},
                 (dir / "viewer.log").string());

  const auto traceFile = dir / "data" / "Log" / "Helpora_Viewer.log";
  std::string titles;
  for (int i = 0; i < 600 && titles.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    titles = FindWindows("WINDOWED-DESK");
  }
  EXPECT_EQ(titles.rfind("WINDOWED-DESK, ", 0), 0u)
      << titles << zarvik::testing::DecodedTrace(traceFile);
  EXPECT_EQ(viewer.WaitExit(std::chrono::seconds(1)), -1) << "the session stays open";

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
  EXPECT_EQ(viewer.WaitExit(std::chrono::seconds(30)), 0) << ReadFile(dir / "viewer.log");
  std::string trace = zarvik::testing::DecodedTrace(traceFile);
  EXPECT_NE(trace.find("Session ends: The remote computer closed the connection."),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("Exit ZarvikViewer"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Send a Quit Message to Host"), std::string::npos);
  EXPECT_TRUE(FindWindows("WINDOWED-DESK").empty());
}

}  // namespace
}  // namespace zarvik::ui
