// The ZarvikViewer program, started as the web launcher starts it, against
// relaysim and hostsim on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>

#include "zarvik/testing/free_port.h"
#include "zarvik/testing/viewer_session.h"

namespace zarvik {
namespace {

using testing::ReadFile;
using testing::ViewerSession;

using Simulator = zarvik::testing::ReadyProgram;

class ViewerProgram : public ::testing::Test {
 protected:
  std::string Trace() { return session_.Trace(); }

  // The viewer runs headless: these tests read its trace, not its windows.
  ViewerSession session_;
};

TEST_F(ViewerProgram, ReachesTheHostThroughTheRelayAndRunsTheSession) {
  ASSERT_TRUE(session_.StartReadyHost(
      {"--listen", "0", "--scheme", "1", "--name", "E2E-DESKTOP", "--size", "320x200"}));
  ASSERT_TRUE(session_.StartRelayToHost());
  auto* viewer = session_.StartViewer();
  EXPECT_TRUE(session_.WaitForDesktop("E2E-DESKTOP", std::chrono::seconds(60))) << Trace();
  std::string trace = Trace();
  EXPECT_NE(trace.find("Recv QMS_C_CTOS(341)"), std::string::npos);
  EXPECT_EQ(viewer->WaitExit(std::chrono::seconds(2)), -1) << "the session stays open";
}

// hostsim's command lines, on its standard input (answered on its standard
// output) and on its control port, while the viewer's session runs; and the
// timestamped record of what the viewer sent.
TEST_F(ViewerProgram, HostsimTakesCommandsOnItsInputAndItsControlPort) {
  const std::string record = (session_.dir() / "record.txt").string();
  auto* host =
      session_.StartHost({"--listen", "0", "--scheme", "1", "--name", "E2E-CONTROL", "--size",
                          "320x200", "--control", "-", "--control", "0", "--record-log", record},
                         true);
  ASSERT_TRUE(host->WaitReady());
  ASSERT_GT(host->port("control"), 0) << host->readyLine();
  // No viewer yet: nothing to send to.
  ASSERT_TRUE(host->WriteLine("bell"));
  EXPECT_EQ(host->NextLine(), "error: no session");

  ASSERT_TRUE(session_.StartRelayToHost());
  session_.StartViewer();
  ASSERT_TRUE(session_.WaitForDesktop("E2E-CONTROL", std::chrono::seconds(60))) << Trace();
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
  Simulator *relay = nullptr, *host = nullptr;
  if (type == 342) {
    // The relay names the port the viewer listens on, so the test has to
    // choose it; hostsim keeps trying it until the viewer listens and is
    // ready only then.
    const int port = testing::FreeLoopbackPort(SOCK_STREAM);
    relay = session_.StartRelay(
        {"--port", "0", "--type", "342", "--server-port", std::to_string(port)});
    // The host is told to use Hextile whatever the viewer lists.
    host = session_.StartHost({"--connect", "127.0.0.1:" + std::to_string(port), "--scheme", "1",
                               "--name", "E2E-TYPED", "--size", "320x200", "--wait", "60",
                               "--encoding", "hextile"});
  } else {
    // relaysim runs the forward server and names it to the viewer; hostsim
    // waits there under the same session number.
    relay = session_.StartRelay({"--port", "0", "--type", "343", "--forward-port", "0",
                                 "--server-num", "305419896", "--sessions", "1"});
    ASSERT_TRUE(relay);
    ASSERT_GT(relay->port("forward"), 0) << relay->readyLine();
    host = session_.StartReadyHost(
        {"--forward", "127.0.0.1:" + std::to_string(relay->port("forward")), "--server-num",
         "305419896", "--scheme", "1", "--name", "E2E-TYPED", "--size", "320x200", "--wait", "60"});
  }
  ASSERT_TRUE(relay && host);
  auto* viewer = session_.StartViewer();
  EXPECT_TRUE(session_.WaitForDesktop("E2E-TYPED", std::chrono::seconds(60))) << Trace();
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
  session_.EndViewer();
  EXPECT_EQ(host->WaitExit(std::chrono::seconds(20)), 0) << session_.HostOutput();
  std::string log = session_.HostOutput();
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
  auto* relay = session_.StartRelay({"--port", "0", "--type", "343", "--qfp-host", "--host-name",
                                     "E2E-INSIDE", "--host-size", "200x100", "--host-encoding",
                                     "zrle", "--sessions", "1"});
  ASSERT_TRUE(relay);
  EXPECT_GT(relay->port("forward"), 0) << relay->readyLine();
  session_.StartViewer();
  EXPECT_TRUE(session_.WaitForDesktop("E2E-INSIDE", std::chrono::seconds(60))) << Trace();
  EXPECT_NE(Trace().find("Socket2 Send P2P_C_SERVERNUM(621)"), std::string::npos);
  EXPECT_NE(Trace().find("Geometry 200 x 100"), std::string::npos) << Trace();
  // Once the viewer has gone, relaysim has served its one session and ends.
  session_.EndViewer();
  EXPECT_EQ(relay->WaitExit(std::chrono::seconds(30)), 0) << session_.RelayOutput();
}

// A viewer started with a relaunch's command line names its session to the
// relay (which refuses any other), skips the network test and reaches the
// host at the forward server.
class RelaunchedViewer : public ViewerProgram,
                         public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(RelaunchedViewer, ReachesTheHostOnTheForcedPath) {
  auto* relay =
      session_.StartRelay({"--port", "0", "--type", "343", "--qfp-host", "--host-name",
                           "E2E-RELAUNCHED", "--session-id", "E2E-RELAUNCH", "--sessions", "1"});
  ASSERT_TRUE(relay);
  testing::ViewerStart start;
  start.arguments = GetParam();
  session_.StartViewer(start);
  EXPECT_TRUE(session_.WaitForDesktop("E2E-RELAUNCHED", std::chrono::seconds(60))) << Trace();
  std::string trace = Trace();
  EXPECT_NE(trace.find("ForceNATConnection(1) Skip Network Test"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Recv QMS_C_CSTOQMS(343)"), std::string::npos) << trace;
  session_.EndViewer();
  EXPECT_EQ(relay->WaitExit(std::chrono::seconds(30)), 0) << session_.RelayOutput();
}

INSTANTIATE_TEST_SUITE_P(Lines, RelaunchedViewer,
                         ::testing::Values(std::vector<std::string>{"E2E-RELAUNCH", "NAT"},
                                           std::vector<std::string>{"E2E-RELAUNCH", "R7", "NAT"},
                                           std::vector<std::string>{"E2E-RELAUNCH", "", "NAT"}),
                         [](const auto& testInfo) {
                           return "Words" + std::to_string(testInfo.param.size()) +
                                  (testInfo.param.size() == 3 && testInfo.param[1].empty()
                                       ? "EmptyCode"
                                       : "");
                         });

// The viewer runs the user's proxy script in the helper beside it: each of
// its three connections learns the script's proxy to fall back on, and the
// direct connections still carry the session.
TEST_F(ViewerProgram, RunsTheProxyScriptInTheHelperBesideIt) {
  auto* relay = session_.StartRelay(
      {"--port", "0", "--type", "343", "--qfp-host", "--host-name", "E2E-PAC", "--sessions", "1"});
  ASSERT_TRUE(relay);
  const auto script = session_.dir() / "proxy.pac";
  testing::WriteFile(script,
                     "function FindProxyForURL(u, h) { return 'PROXY 127.0.0.1:9; DIRECT'; }");
  testing::ViewerStart start;
  start.browserSettings = "\"AutoConfigURL\"=\"file://" + script.string() + "\"\n";
  session_.StartViewer(start);
  EXPECT_TRUE(session_.WaitForDesktop("E2E-PAC", std::chrono::seconds(60))) << Trace();
  for (const char* log :
       {"blast_viewer_qmssock.log", "blast_viewer_sock1.log", "blast_viewer_sock2.log"}) {
    const std::string trace = testing::DecodedTrace(session_.dataDir() / "Log" / log);
    EXPECT_NE(trace.find("[SUCCESS] Get PAC Proxy IP:Port (127.0.0.1:9)"), std::string::npos)
        << log << "\n"
        << trace;
  }
  session_.EndViewer();
  EXPECT_EQ(relay->WaitExit(std::chrono::seconds(30)), 0) << session_.RelayOutput();
}

// relaysim starts hostsim itself and tells it where the viewer is.
class RelaysimStartsHostsim : public ViewerProgram, public ::testing::WithParamInterface<int> {};

TEST_P(RelaysimStartsHostsim, SessionRunsWithEachType) {
  const int type = GetParam();
  std::vector<std::string> args = {"--port",     "0", "--type",    std::to_string(type),
                                   "--sessions", "1", "--hostsim", HOSTSIM_PROGRAM};
  for (const char* a : {"--scheme", "1", "--name", "E2E-STARTED", "--size", "160x120"}) {
    args.push_back("--hostsim-arg");
    args.push_back(a);
  }
  if (type == 342) {
    // The port the viewer listens on, which the relay names.
    args.push_back("--server-port");
    args.push_back(std::to_string(testing::FreeLoopbackPort(SOCK_STREAM)));
  }
  auto* relay = session_.StartRelay(args);
  ASSERT_TRUE(relay);
  // 341: relaysim learnt the port of the hostsim it started from its
  // readiness line.
  if (type == 341) {
    EXPECT_GT(relay->port("host"), 0) << relay->readyLine();
  }
  session_.StartViewer();
  EXPECT_TRUE(session_.WaitForDesktop("E2E-STARTED", std::chrono::seconds(60))) << Trace();
  EXPECT_NE(Trace().find("(" + std::to_string(type) + ") server_ip"), std::string::npos) << Trace();
  // The viewer goes, hostsim's session ends, and relaysim with it.
  session_.EndViewer();
  EXPECT_EQ(relay->WaitExit(std::chrono::seconds(30)), 0) << session_.RelayOutput();
  EXPECT_NE(session_.RelayOutput().find("hostsim: session ended"), std::string::npos)
      << session_.RelayOutput();
}

INSTANTIATE_TEST_SUITE_P(Types, RelaysimStartsHostsim, ::testing::Values(341, 342, 343),
                         [](const auto& testInfo) {
                           return "Type" + std::to_string(testInfo.param);
                         });

TEST_F(ViewerProgram, RefusedSessionEndsTheProgramWithTheRelaysMessage) {
  ASSERT_TRUE(session_.StartRelay({"--port", "0", "--auth-error", "--sessions", "1"}));
  auto* viewer = session_.StartViewer();
  EXPECT_EQ(viewer->WaitExit(std::chrono::seconds(60)), 0);
  EXPECT_NE(Trace().find("[Error]Recv QMS_C_AUTHENTICATE_ERROR(322)"), std::string::npos)
      << Trace();
  EXPECT_NE(session_.ViewerOutput().find("The relay server did not accept this session."),
            std::string::npos);
}

}  // namespace
}  // namespace zarvik
