// The ZarvikViewer program, started as the web launcher starts it, against
// relaysim and hostsim on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "zarvik/common/trace_log.h"
#include "zarvik/testing/child_program.h"
#include "zarvik/testing/free_port.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

using Program = zarvik::testing::ChildProgram;

class ViewerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    relayPort_ = testing::FreeLoopbackPort(SOCK_STREAM);
    hostPort_ = testing::FreeLoopbackPort(SOCK_STREAM);
    std::filesystem::create_directories(dir_ / "registry");
    char port[16];
    std::snprintf(port, sizeof port, "%08x", relayPort_);
    WriteFile(dir_ / "registry" / "HKEY_LOCAL_MACHINE.reg",
              std::string("Windows Registry Editor Version "
                          "5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik\\Helpora]\n"
                          "\"UseManualPort\"=dword:00000001\n\"UseQmsPort\"=dword:") +
                  port + "\n");
  }
  std::unique_ptr<Program> Start(std::vector<std::string> args, const std::string& log) {
    return std::make_unique<Program>(std::move(args), (dir_ / log).string());
  }
  std::unique_ptr<Program> StartViewer() {
    ::setenv("ZARVIK_REGISTRY", (dir_ / "registry").c_str(), 1);
    ::setenv("ZARVIK_DATA_DIR", (dir_ / "data").c_str(), 1);
    // These tests read the program's trace, not its windows: without a
    // display it runs headless, and a message box cannot wait for a click.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    return Start({VIEWER_PROGRAM, "-normal", "E2E-SESSION", "CODE", "4294967295", "48", "0"},
                 "viewer.log");
  }
  std::string Trace() {
    return testing::DecodedTrace(dir_ / "data" / "Log" / "Helpora_Viewer.log");
  }
  bool WaitForTrace(const std::string& text, std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Trace().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  ScratchDir dir_;
  int relayPort_ = 0, hostPort_ = 0;
};

TEST_F(ViewerProgram, ReachesTheHostThroughTheRelayAndRunsTheSession) {
  auto host = Start({HOSTSIM_PROGRAM, "--listen", std::to_string(hostPort_), "--scheme", "1",
                     "--name", "E2E-DESKTOP", "--size", "320x200"},
                    "host.log");
  auto relay =
      Start({RELAYSIM_PROGRAM, "--port", std::to_string(relayPort_), "--type", "341", "--server-ip",
             "127.0.0.1", "--server-port", std::to_string(hostPort_), "--sessions", "1"},
            "relay.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto viewer = StartViewer();
  EXPECT_TRUE(WaitForTrace("Desktop name \"E2E-DESKTOP\"", std::chrono::seconds(60))) << Trace();
  std::string trace = Trace();
  EXPECT_NE(trace.find("Recv QMS_C_CTOS(341)"), std::string::npos);
  EXPECT_EQ(viewer->WaitExit(std::chrono::seconds(2)), -1) << "the session stays open";
}

// The host reaches the viewer itself: 342 connects to the viewer's listening
// port, 343 meets it at relaysim's forward server under the session number.
class ViewerProgramTypes : public ViewerProgram, public ::testing::WithParamInterface<int> {};

TEST_P(ViewerProgramTypes, HostReachesTheViewerAndTheSessionRuns) {
  const int type = GetParam();
  const int port = testing::FreeLoopbackPort(SOCK_STREAM);
  std::unique_ptr<Program> relay, host;
  if (type == 342) {
    // The relay names the port the viewer listens on; hostsim keeps trying
    // it until the viewer listens.
    relay = Start({RELAYSIM_PROGRAM, "--port", std::to_string(relayPort_), "--type", "342",
                   "--server-port", std::to_string(port)},
                  "relay.log");
    // The host is told to use Hextile whatever the viewer lists.
    host =
        Start({HOSTSIM_PROGRAM, "--connect", "127.0.0.1:" + std::to_string(port), "--scheme", "1",
               "--name", "E2E-TYPED", "--size", "320x200", "--wait", "60", "--encoding", "hextile"},
              "host.log");
  } else {
    // relaysim runs the forward server and names it to the viewer; hostsim
    // waits there under the same session number.
    relay = Start(
        {RELAYSIM_PROGRAM, "--port", std::to_string(relayPort_), "--type", "343", "--forward-port",
         std::to_string(port), "--server-num", "305419896", "--sessions", "1"},
        "relay.log");
    host = Start(
        {HOSTSIM_PROGRAM, "--forward", "127.0.0.1:" + std::to_string(port), "--server-num",
         "305419896", "--scheme", "1", "--name", "E2E-TYPED", "--size", "320x200", "--wait", "60"},
        "host.log");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto viewer = StartViewer();
  EXPECT_TRUE(WaitForTrace("Desktop name \"E2E-TYPED\"", std::chrono::seconds(60))) << Trace();
  std::string trace = Trace();
  if (type == 342) {
    EXPECT_NE(trace.find("Recv QMS_C_STOC(342)"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Accept Socket2"), std::string::npos) << trace;
  } else {
    EXPECT_NE(trace.find("Recv QMS_C_CSTOQMS(343)"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Socket1 Send P2P_C_SERVERNUM(620)"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Socket2 Send P2P_C_SERVERNUM(621)"), std::string::npos) << trace;
  }
  EXPECT_EQ(trace.find("[Error]"), std::string::npos) << trace;
  EXPECT_EQ(viewer->WaitExit(std::chrono::seconds(2)), -1) << "the session stays open";
  // Ending the viewer ends the host's session: it reports the updates it
  // sent, the full one and the incremental ones the viewer asked for after
  // drawing each update.
  viewer.reset();
  EXPECT_EQ(host->WaitExit(std::chrono::seconds(20)), 0) << ReadFile(dir_ / "host.log");
  std::string log = ReadFile(dir_ / "host.log");
  auto at = log.find("session ended, ");
  ASSERT_NE(at, std::string::npos) << log;
  unsigned long long updates = std::strtoull(log.c_str() + at + 15, nullptr, 10);
  EXPECT_GE(updates, 2u) << log;
  // 343: the host's own choice from the viewer's list, which puts Tight first.
  std::string encoding = type == 342 ? "last in encoding 5" : "last in encoding 7";
  EXPECT_NE(log.find(encoding), std::string::npos) << log;
  // The relay and forward server stay until the forwarded session is over.
  if (type == 343) {
    EXPECT_EQ(relay->WaitExit(std::chrono::seconds(20)), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Types, ViewerProgramTypes, ::testing::Values(342, 343),
                         [](const auto& info) { return "Type" + std::to_string(info.param); });

TEST_F(ViewerProgram, RelaysimPlaysTheHostAtItsOwnForwardServer) {
  auto relay = Start({RELAYSIM_PROGRAM, "--port", std::to_string(relayPort_), "--type", "343",
                      "--qfp-host", "--host-name", "E2E-INSIDE", "--host-size", "200x100",
                      "--host-encoding", "zrle", "--sessions", "1"},
                     "relay.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto viewer = StartViewer();
  EXPECT_TRUE(WaitForTrace("Desktop name \"E2E-INSIDE\"", std::chrono::seconds(60))) << Trace();
  EXPECT_NE(Trace().find("Socket2 Send P2P_C_SERVERNUM(621)"), std::string::npos);
  EXPECT_NE(Trace().find("Geometry 200 x 100"), std::string::npos) << Trace();
  // Once the viewer has gone, relaysim has served its one session and ends.
  viewer.reset();
  EXPECT_EQ(relay->WaitExit(std::chrono::seconds(30)), 0) << ReadFile(dir_ / "relay.log");
}

// relaysim starts hostsim itself and tells it where the viewer is.
class RelaysimStartsHostsim : public ViewerProgram, public ::testing::WithParamInterface<int> {};

TEST_P(RelaysimStartsHostsim, SessionRunsWithEachType) {
  const int type = GetParam();
  std::vector<std::string> args = {RELAYSIM_PROGRAM,
                                   "--port",
                                   std::to_string(relayPort_),
                                   "--type",
                                   std::to_string(type),
                                   "--sessions",
                                   "1",
                                   "--hostsim",
                                   HOSTSIM_PROGRAM};
  for (const char* a : {"--scheme", "1", "--name", "E2E-STARTED", "--size", "160x120"}) {
    args.push_back("--hostsim-arg");
    args.push_back(a);
  }
  if (type != 343) {
    // 341: the port hostsim listens on; 342: the port the viewer listens on.
    args.push_back("--server-port");
    args.push_back(std::to_string(testing::FreeLoopbackPort(SOCK_STREAM)));
  }
  auto relay = Start(args, "relay.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto viewer = StartViewer();
  EXPECT_TRUE(WaitForTrace("Desktop name \"E2E-STARTED\"", std::chrono::seconds(60))) << Trace();
  EXPECT_NE(Trace().find("(" + std::to_string(type) + ") server_ip"), std::string::npos) << Trace();
  // The viewer goes, hostsim's session ends, and relaysim with it.
  viewer.reset();
  EXPECT_EQ(relay->WaitExit(std::chrono::seconds(30)), 0) << ReadFile(dir_ / "relay.log");
  EXPECT_NE(ReadFile(dir_ / "relay.log").find("hostsim: session ended"), std::string::npos)
      << ReadFile(dir_ / "relay.log");
}

INSTANTIATE_TEST_SUITE_P(Types, RelaysimStartsHostsim, ::testing::Values(341, 342, 343),
                         [](const auto& info) { return "Type" + std::to_string(info.param); });

TEST_F(ViewerProgram, RefusedSessionEndsTheProgramWithTheRelaysMessage) {
  auto relay = Start(
      {RELAYSIM_PROGRAM, "--port", std::to_string(relayPort_), "--auth-error", "--sessions", "1"},
      "relay.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto viewer = StartViewer();
  EXPECT_EQ(viewer->WaitExit(std::chrono::seconds(60)), 0);
  EXPECT_NE(Trace().find("[Error]Recv QMS_C_AUTHENTICATE_ERROR(322)"), std::string::npos)
      << Trace();
  EXPECT_NE(ReadFile(dir_ / "viewer.log").find("The relay server did not accept this session."),
            std::string::npos);
}

}  // namespace
}  // namespace zarvik
