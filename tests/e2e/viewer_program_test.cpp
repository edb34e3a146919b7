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

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "zarvik/common/trace_log.h"
#include "zarvik/testing/child_program.h"
#include "zarvik/testing/free_port.h"
#include "zarvik/testing/ready_program.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

using Program = zarvik::testing::ChildProgram;
using Simulator = zarvik::testing::ReadyProgram;

class ViewerProgram : public ::testing::Test {
 protected:
  // A simulator program that has printed its readiness line (a failed
  // assertion when it does not).
  std::unique_ptr<Simulator> StartReady(std::vector<std::string> args, const std::string& log) {
    return testing::StartReady(std::move(args), (dir_ / log).string());
  }
  // The viewer finds the relay through its registry settings: a manual port.
  std::unique_ptr<Program> StartViewer(int relayPort) {
    testing::WriteRelayPortSettings(dir_ / "registry", relayPort);
    ::setenv("ZARVIK_REGISTRY", (dir_ / "registry").c_str(), 1);
    ::setenv("ZARVIK_DATA_DIR", (dir_ / "data").c_str(), 1);
    // These tests read the program's trace, not its windows: without a
    // display it runs headless, and a message box cannot wait for a click.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    return std::make_unique<Program>(
        std::vector<std::string>{VIEWER_PROGRAM, "-normal", "E2E-SESSION", "CODE", "4294967295",
                                 "48", "0"},
        (dir_ / "viewer.log").string());
  }
  std::string Trace() {
    return testing::DecodedTrace(dir_ / "data" / "Log" / "Helpora_Viewer.log");
  }
  bool WaitForTrace(const std::string& text, std::chrono::seconds timeout) {
    return testing::WaitForTrace(dir_ / "data" / "Log" / "Helpora_Viewer.log", text, timeout);
  }

  ScratchDir dir_;
};

TEST_F(ViewerProgram, ReachesTheHostThroughTheRelayAndRunsTheSession) {
  auto host = StartReady({HOSTSIM_PROGRAM, "--listen", "0", "--scheme", "1", "--name",
                          "E2E-DESKTOP", "--size", "320x200"},
                         "host.log");
  ASSERT_TRUE(host);
  auto relay =
      StartReady({RELAYSIM_PROGRAM, "--port", "0", "--type", "341", "--server-ip", "127.0.0.1",
                  "--server-port", std::to_string(host->port("port")), "--sessions", "1"},
                 "relay.log");
  ASSERT_TRUE(relay);
  auto viewer = StartViewer(relay->port("relay"));
  EXPECT_TRUE(WaitForTrace("Desktop name \"E2E-DESKTOP\"", std::chrono::seconds(60))) << Trace();
  std::string trace = Trace();
  EXPECT_NE(trace.find("Recv QMS_C_CTOS(341)"), std::string::npos);
  EXPECT_EQ(viewer->WaitExit(std::chrono::seconds(2)), -1) << "the session stays open";
}

// hostsim's command lines, on its standard input (answered on its standard
// output) and on its control port, while the viewer's session runs; and the
// timestamped record of what the viewer sent.
TEST_F(ViewerProgram, HostsimTakesCommandsOnItsInputAndItsControlPort) {
  const std::string record = (dir_ / "record.txt").string();
  auto host = std::make_unique<Simulator>(
      std::vector<std::string>{HOSTSIM_PROGRAM, "--listen", "0", "--scheme", "1", "--name",
                               "E2E-CONTROL", "--size", "320x200", "--control", "-", "--control",
                               "0", "--record-log", record},
      (dir_ / "host.log").string(), true);
  ASSERT_TRUE(host->WaitReady());
  ASSERT_GT(host->port("control"), 0) << host->readyLine();
  // No viewer yet: nothing to send to.
  ASSERT_TRUE(host->WriteLine("bell"));
  EXPECT_EQ(host->NextLine(), "error: no session");

  auto relay =
      StartReady({RELAYSIM_PROGRAM, "--port", "0", "--type", "341", "--server-ip", "127.0.0.1",
                  "--server-port", std::to_string(host->port("port")), "--sessions", "1"},
                 "relay.log");
  ASSERT_TRUE(relay);
  auto viewer = StartViewer(relay->port("relay"));
  ASSERT_TRUE(WaitForTrace("Desktop name \"E2E-CONTROL\"", std::chrono::seconds(60))) << Trace();
  // The session is served once the viewer has its desktop name; commands
  // may still race its start, so the first is retried until it is taken.
  std::optional<std::string> answer;
  for (int i = 0; i < 100 && answer != "ok"; ++i) {
    ASSERT_TRUE(host->WriteLine("bell"));
    answer = host->NextLine();
  }
  EXPECT_EQ(answer, "ok");
  ASSERT_TRUE(host->WriteLine("monitors x"));
  EXPECT_EQ(host->NextLine(), "error: usage: monitors N (0-255)");
  ASSERT_TRUE(host->WriteLine("clipboard from the host"));
  EXPECT_EQ(host->NextLine(), "ok");

  const int control = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(host->port("control")));
  ASSERT_EQ(::connect(control, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string lines = "title driver\nnonsense\n";
  ASSERT_EQ(::write(control, lines.data(), lines.size()), ssize_t(lines.size()));
  std::string answers;
  for (char c = 0;
       std::count(answers.begin(), answers.end(), '\n') < 2 && ::read(control, &c, 1) == 1;)
    answers += c;
  ::close(control);
  EXPECT_EQ(answers, "ok\nerror: unknown command nonsense\n");

  // The viewer's first messages as the host recorded them: version, client
  // initialisation, pixel format, encodings, then its update requests.
  std::istringstream in(ReadFile(record));
  std::vector<std::string> kinds;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    long ms = -1;
    std::string stream, type, hex;
    ASSERT_TRUE(fields >> ms >> stream >> type >> hex) << line;
    kinds.push_back(stream + " " + type);
  }
  ASSERT_GE(kinds.size(), 5u) << ReadFile(record);
  EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 5),
            (std::vector<std::string>{"C version", "C clientinit", "C 0", "C 2", "C 3"}));
}

// The host reaches the viewer itself: 342 connects to the viewer's listening
// port, 343 meets it at relaysim's forward server under the session number.
class ViewerProgramTypes : public ViewerProgram, public ::testing::WithParamInterface<int> {};

TEST_P(ViewerProgramTypes, HostReachesTheViewerAndTheSessionRuns) {
  const int type = GetParam();
  std::unique_ptr<Simulator> relay, host;
  if (type == 342) {
    // The relay names the port the viewer listens on, so the test has to
    // choose it; hostsim keeps trying it until the viewer listens and is
    // ready only then.
    const int port = testing::FreeLoopbackPort(SOCK_STREAM);
    relay = StartReady(
        {RELAYSIM_PROGRAM, "--port", "0", "--type", "342", "--server-port", std::to_string(port)},
        "relay.log");
    // The host is told to use Hextile whatever the viewer lists.
    host = std::make_unique<Simulator>(
        std::vector<std::string>{HOSTSIM_PROGRAM, "--connect", "127.0.0.1:" + std::to_string(port),
                                 "--scheme", "1", "--name", "E2E-TYPED", "--size", "320x200",
                                 "--wait", "60", "--encoding", "hextile"},
        (dir_ / "host.log").string());
  } else {
    // relaysim runs the forward server and names it to the viewer; hostsim
    // waits there under the same session number.
    relay = StartReady({RELAYSIM_PROGRAM, "--port", "0", "--type", "343", "--forward-port", "0",
                        "--server-num", "305419896", "--sessions", "1"},
                       "relay.log");
    ASSERT_TRUE(relay);
    ASSERT_GT(relay->port("forward"), 0) << relay->readyLine();
    host = StartReady(
        {HOSTSIM_PROGRAM, "--forward", "127.0.0.1:" + std::to_string(relay->port("forward")),
         "--server-num", "305419896", "--scheme", "1", "--name", "E2E-TYPED", "--size", "320x200",
         "--wait", "60"},
        "host.log");
  }
  ASSERT_TRUE(relay && host);
  auto viewer = StartViewer(relay->port("relay"));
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
  EXPECT_TRUE(host->WaitReady(std::chrono::seconds(0))) << "connected hosts report so";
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
                         [](const auto& testInfo) {
                           return "Type" + std::to_string(testInfo.param);
                         });

TEST_F(ViewerProgram, RelaysimPlaysTheHostAtItsOwnForwardServer) {
  auto relay = StartReady(
      {RELAYSIM_PROGRAM, "--port", "0", "--type", "343", "--qfp-host", "--host-name", "E2E-INSIDE",
       "--host-size", "200x100", "--host-encoding", "zrle", "--sessions", "1"},
      "relay.log");
  ASSERT_TRUE(relay);
  EXPECT_GT(relay->port("forward"), 0) << relay->readyLine();
  auto viewer = StartViewer(relay->port("relay"));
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
  std::vector<std::string> args = {RELAYSIM_PROGRAM,     "--port",     "0", "--type",
                                   std::to_string(type), "--sessions", "1", "--hostsim",
                                   HOSTSIM_PROGRAM};
  for (const char* a : {"--scheme", "1", "--name", "E2E-STARTED", "--size", "160x120"}) {
    args.push_back("--hostsim-arg");
    args.push_back(a);
  }
  if (type == 342) {
    // The port the viewer listens on, which the relay names.
    args.push_back("--server-port");
    args.push_back(std::to_string(testing::FreeLoopbackPort(SOCK_STREAM)));
  }
  auto relay = StartReady(args, "relay.log");
  ASSERT_TRUE(relay);
  // 341: relaysim learnt the port of the hostsim it started from its
  // readiness line.
  if (type == 341) {
    EXPECT_GT(relay->port("host"), 0) << relay->readyLine();
  }
  auto viewer = StartViewer(relay->port("relay"));
  EXPECT_TRUE(WaitForTrace("Desktop name \"E2E-STARTED\"", std::chrono::seconds(60))) << Trace();
  EXPECT_NE(Trace().find("(" + std::to_string(type) + ") server_ip"), std::string::npos) << Trace();
  // The viewer goes, hostsim's session ends, and relaysim with it.
  viewer.reset();
  EXPECT_EQ(relay->WaitExit(std::chrono::seconds(30)), 0) << ReadFile(dir_ / "relay.log");
  EXPECT_NE(ReadFile(dir_ / "relay.log").find("hostsim: session ended"), std::string::npos)
      << ReadFile(dir_ / "relay.log");
}

INSTANTIATE_TEST_SUITE_P(Types, RelaysimStartsHostsim, ::testing::Values(341, 342, 343),
                         [](const auto& testInfo) {
                           return "Type" + std::to_string(testInfo.param);
                         });

TEST_F(ViewerProgram, RefusedSessionEndsTheProgramWithTheRelaysMessage) {
  auto relay =
      StartReady({RELAYSIM_PROGRAM, "--port", "0", "--auth-error", "--sessions", "1"}, "relay.log");
  ASSERT_TRUE(relay);
  auto viewer = StartViewer(relay->port("relay"));
  EXPECT_EQ(viewer->WaitExit(std::chrono::seconds(60)), 0);
  EXPECT_NE(Trace().find("[Error]Recv QMS_C_AUTHENTICATE_ERROR(322)"), std::string::npos)
      << Trace();
  EXPECT_NE(ReadFile(dir_ / "viewer.log").find("The relay server did not accept this session."),
            std::string::npos);
}

}  // namespace
}  // namespace zarvik
