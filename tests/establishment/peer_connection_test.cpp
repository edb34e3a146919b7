#include "zarvik/establishment/peer_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "establishment/establishment_fixture.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/establishment/nat_relaunch.h"
#include "zarvik/establishment/relay_dialogue.h"
#include "zarvik/establishment/relay_messages.h"
#include "zarvik/platform/internet_settings.h"
#include "zarvik/platform/processes.h"
#include "zarvik/platform/registry.h"
#include "zarvik/relaysim/mini_host.h"
#include "zarvik/relaysim/relay_server.h"
#include "zarvik/relaysim/scenario.h"
#include "zarvik/session/exceptions.h"
#include "zarvik/testing/pac_helper.h"
#include "zarvik/testing/ready_program.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik::establishment {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The fixture's argv joined by spaces, with ".exe" after the program name and NAT added at the
// end.
constexpr const char* kRelaunch = "ZarvikViewer.exe -normal ID123 R1 0 0 55 NAT";

// The web launcher's window, found by a fragment of its title.
class LauncherWindows : public platform::NoDesktopWindows {
 public:
  std::optional<platform::DesktopWindow> FindByTitle(const std::string& fragment) override {
    for (size_t i = 0; i < titles.size(); ++i)
      if (titles[i].find(fragment) != std::string::npos)
        return platform::DesktopWindow{platform::NativeWindow(i + 1), titles[i]};
    return std::nullopt;
  }
  std::vector<std::string> titles;
};

class PeerConnectionTest : public testing::EstablishmentTest {
 protected:
  LauncherWindows windows;
  // Both peer sockets carry the host's greeting, decrypted with the key of
  // the exchange with the host.
  void ExpectKeyedWithHost() {
    // Five bytes are read into six zeroed ones, so the last byte stays zero and ends the string
    // for EXPECT_STREQ.
    char first[6] = {}, second[6] = {};
    ASSERT_TRUE(socket1.RecvExact(first, 5, true));
    ASSERT_TRUE(socket2.RecvExact(second, 5, true));
    EXPECT_STREQ(first, "HOST1");
    EXPECT_STREQ(second, "HOST2");
  }
  // Runs ConnectPeers itself, so set up ctx first. A normal return is reported as a failure, and
  // an exception of another type is not caught here and fails the test through gtest.
  void ExpectWarning(const char* text) {
    try {
      ConnectPeers(ctx);
      ADD_FAILURE() << "no exception";
    } catch (const WarningException& e) {
      EXPECT_STREQ(e.what(), text);
    }
  }
};

class EndToEndTest : public PeerConnectionTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(EndToEndTest, RelayDialogueThenBothPeerSocketsKeyedWithTheHost) {
  relaysim::RelayConfig cfg;
  cfg.connectionType = GetParam();
  cfg.serverNum = 0xCAFE0001;
  // In the reverse type the viewer does the listening, so the relay has to name a port that is
  // free on this machine.
  if (cfg.connectionType == QMS_C_STOC) cfg.serverPort = testing::ClosedPort();
  relaysim::Scenario scenario(cfg);
  ASSERT_TRUE(scenario.Start());
  ctx.defaultRelayPorts = {scenario.relay().port()};

  // An ASSERT, because ConnectPeers works from the type, address and port that QMSConnect stores
  // in ctx.
  ASSERT_EQ(QMSConnect(ctx), RelayOutcome::kConnectionType);
  EXPECT_EQ(ctx.connectionType, GetParam());
  ConnectPeers(ctx);
  EXPECT_TRUE(scenario.host().WaitReady());
  ExpectKeyedWithHost();
  // Holds for all three types. After a reverse-type dialogue the channel is still open, so there
  // it is ConnectPeers that closes it.
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_EQ(loop.quitCount(), 0);
  EXPECT_TRUE(Started().empty());
  std::string trace = Trace();
  EXPECT_THAT(trace, HasSubstr("End ClientConnection::Connect()"));

  // Once both sockets are accepted the relay gets its OK. The relay's request for the forwarded
  // path must not show up in the trace, since that would mean the accept was given up.
  if (GetParam() == QMS_C_STOC) {
    EXPECT_TRUE(scenario.relay().WaitFinished(1));
    EXPECT_TRUE(scenario.relay().transcripts()[0].gotQmsOk);
    EXPECT_THAT(trace, HasSubstr("Accept Socket2"));
    EXPECT_THAT(trace, Not(HasSubstr("Recv ZMS_C_N2N_CONNECTION")));
  }
  if (GetParam() == QMS_C_CSTOQMS) {
    // The viewer's two sockets and the host's two: each keyed with the
    // forward server and named by one 52-byte message.
    auto arrivals = scenario.forward().arrivals();
    ASSERT_EQ(arrivals.size(), 4u);
    int first = 0, second = 0;
    for (auto& a : arrivals) {
      EXPECT_TRUE(a.keyed);
      EXPECT_EQ(a.message, EncodeServerNum(a.code, 0xCAFE0001));
      // Each comparison adds 0 or 1. Viewer and host send one message per socket, so four arrivals
      // split into two of each code and form two pairs.
      first += a.code == P2P_C_SERVERNUM_SOCKET1;
      second += a.code == P2P_C_SERVERNUM_SOCKET2;
    }
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(scenario.forward().pairs(), 2u);
    EXPECT_THAT(trace, HasSubstr("Socket1 Send P2P_C_SERVERNUM(620)"));
    EXPECT_THAT(trace, HasSubstr("Socket2 Send P2P_C_SERVERNUM(621)"));
  }
  // These sockets belong to the fixture and outlive the local scenario, so they are closed here,
  // before the scenario is torn down.
  socket1.Close();
  socket2.Close();
}

INSTANTIATE_TEST_SUITE_P(Types, EndToEndTest,
                         ::testing::Values(QMS_C_CTOS, QMS_C_STOC, QMS_C_CSTOQMS),
                         [](const auto& testInfo) { return std::to_string(testInfo.param); });

// The process trace of a whole establishment, decoded as the program's
// --decode-log does: every line starts with its time stamp (no indent) and
// carries exactly its message.
class WholeTraceTest : public PeerConnectionTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(WholeTraceTest, RelayDialogueAndConnectionTypeWriteExactlyTheirLines) {
  relaysim::RelayConfig cfg;
  cfg.connectionType = GetParam();
  cfg.serverNum = 4711;
  if (cfg.connectionType == QMS_C_STOC) cfg.serverPort = testing::ClosedPort();
  relaysim::Scenario scenario(cfg);
  ASSERT_TRUE(scenario.Start());
  ctx.defaultRelayPorts = {scenario.relay().port()};
  EncodeTrace();

  ASSERT_EQ(QMSConnect(ctx), RelayOutcome::kConnectionType);
  ConnectPeers(ctx);
  EXPECT_TRUE(scenario.host().WaitReady());
  ExpectKeyedWithHost();

  const std::string ip = ctx.serverIp;
  const std::string port = std::to_string(ctx.serverPort);
  const std::string type = std::to_string(GetParam());
  std::vector<std::string> messages = {
      "Enter QMSConnect()",
      "Get ZMS Address(127.0.0.1)",
      "Connect to ZMS(127.0.0.1 : " + std::to_string(scenario.relay().port()) + ")",
      "Send QMS_C_START(300)",
      "Recv QMS_C_START_OK(301)",
      "Send QMS_C_AUTHENTICATE(321)",
      "Recv QMS_C_AUTHENTICATE_OK(323) , server_num(4711)",
      "Start ListenPortScan",
      "End ListenPortScan (port1 : 0 / Port2: 0 / port_check : 0)",
      "Send QMS_C_CLIENT_INFO(324) , ip:port_check(" + DiscoverLocalAddress() + ":0) ",
      "Recv QMS_C_INCOMING_TEST_SKIP(326)",
      "Send QMS_C_LISTEN_READY(327) , ListenPort(0 / 0)",
      "Recv QMS_C_N2N_SERVER(330) , AP2P IP(127.0.0.1) ",
  };
  auto add = [&](std::initializer_list<std::string> more) {
    messages.insert(messages.end(), more);
  };
  switch (GetParam()) {
    case QMS_C_CTOS:
      add({"Recv QMS_C_CTOS(341) server_ip : server_port(" + ip + ":" + port + ")",
           "End QMSConnect", "Enter ClientConnection::Connect()",
           "Connection Type :  QMS_C_CTOS(341)", "Connect sock1 (" + ip + " : " + port + ")",
           "Connect sock2 (" + ip + " : " + port + ")"});
      break;
    case QMS_C_STOC:
      add({"Recv QMS_C_STOC(342) server_ip : server_port(" + ip + ":" + port + ")",
           "End QMSConnect", "Enter ClientConnection::Connect()",
           "Connection Type :  QMS_C_STOC(342)", "Bind(" + port + ") ", "Listen ", "send QMS_C_OK ",
           "Accept Socket1 ", "Accept Socket2 "});
      break;
    case QMS_C_CSTOQMS:
      add({"Recv QMS_C_CSTOQMS(343) server_ip : server_port(" + ip + ":" + port + ")",
           "End QMSConnect", "Enter ClientConnection::Connect()",
           "Connection Type :  QMS_C_CSTOQMS343)",
           "Socket1 Connect to N2N Server(" + ip + " : " + port + ") ",
           "Socket1 Send P2P_C_SERVERNUM(620) ",
           "Socket2 Connect to N2N Server(" + ip + " : " + port + ") ",
           "Socket2 Send P2P_C_SERVERNUM(621) "});
      break;
  }
  add({"End ClientConnection::Connect()"});
  // Each message ends in CR LF, which the line-feed rule turns into CR CR LF.
  std::vector<std::string> expected;
  for (const std::string& m : messages) expected.push_back(" : " + m + "\r\r\n");
  EXPECT_EQ(DecodedTrace(), expected) << "relay type " << type;
  socket1.Close();
  socket2.Close();
}

INSTANTIATE_TEST_SUITE_P(Types, WholeTraceTest,
                         ::testing::Values(QMS_C_CTOS, QMS_C_STOC, QMS_C_CSTOQMS),
                         [](const auto& testInfo) { return std::to_string(testInfo.param); });

// The relaysim program as the demo runs it: one viewer, a minimal host.
TEST_F(PeerConnectionTest, RelaysimProgramPlaysAWholeSession) {
  zarvik::testing::ScratchDir out;
  // Type 343 is QMS_C_CSTOQMS, as the check below confirms. With one session allowed, the program
  // should exit with 0 by itself after the sockets are closed.
  auto program = zarvik::testing::StartReady(
      {ZARVIK_RELAYSIM_PATH, "--host", "--type", "343", "--sessions", "1"},
      out.str() + "/relay.log");
  ASSERT_TRUE(program);
  ASSERT_GT(program->port("relay"), 0);
  EXPECT_GT(program->port("forward"), 0) << program->readyLine();
  ctx.defaultRelayPorts = {program->port("relay")};
  EXPECT_EQ(QMSConnect(ctx), RelayOutcome::kConnectionType);
  EXPECT_EQ(ctx.connectionType, QMS_C_CSTOQMS);
  ConnectPeers(ctx);
  ExpectKeyedWithHost();
  socket1.Close();
  socket2.Close();
  EXPECT_EQ(program->WaitExit(std::chrono::seconds(30)), 0);
}

TEST_F(PeerConnectionTest, DirectTypeRetriesRefusalsOneSecondApart) {
  relaysim::MiniHost host;
  uint16_t port = testing::ClosedPort();
  ctx.connectionType = QMS_C_CTOS;
  ctx.serverIp = "127.0.0.1";
  ctx.serverPort = port;
  // Replaces the fixture's hook and serves as the clock of the test. The first refusal leads to
  // wait one, the second to wait two, during which the host starts listening, so the third attempt
  // connects and exactly two waits are recorded.
  ctx.sleep = [&](int ms) {
    sleeps.push_back(ms);
    if (sleeps.size() == 2) {
      EXPECT_TRUE(host.Listen("127.0.0.1", port));  // the third try is accepted
    }
  };
  ConnectPeers(ctx);
  EXPECT_EQ(sleeps, (std::vector<int>{1000, 1000}));
  EXPECT_TRUE(host.WaitReady());
  ExpectKeyedWithHost();
  EXPECT_TRUE(Started().empty());
  EXPECT_THAT(Trace(), HasSubstr("Connect sock1 (127.0.0.1 : " + std::to_string(port) + ")"));
}

TEST_F(PeerConnectionTest, ServerPortAboveSignedRangeReachesTheConnectUnchanged) {
  uint16_t port = 0;
  // The kernel chooses the port, so up to 50 draws are made until one is above 32767. Such a port,
  // say 40000, would turn into -25536 if it passed through a signed 16-bit value.
  for (int i = 0; i < 50 && port <= 32767; ++i) port = testing::ClosedPort();
  ASSERT_GT(port, 32767);
  relaysim::MiniHost host;
  ASSERT_TRUE(host.Listen("127.0.0.1", port));
  relaysim::RelayConfig cfg;
  cfg.connectionType = QMS_C_CTOS;
  cfg.serverPort = port;
  relaysim::RelayServer relay(cfg);
  ASSERT_TRUE(relay.Start());
  ctx.defaultRelayPorts = {relay.port()};
  ASSERT_EQ(QMSConnect(ctx), RelayOutcome::kConnectionType);
  EXPECT_EQ(ctx.serverPort, port);
  ConnectPeers(ctx);
  EXPECT_TRUE(host.WaitReady());
  ExpectKeyedWithHost();
}

TEST_F(PeerConnectionTest, DirectTypeGivesUpAfterFiveRetriesAndRelaunchesOnTheRelayedPath) {
  ctx.connectionType = QMS_C_CTOS;
  ctx.serverIp = "127.0.0.1";
  ctx.serverPort = testing::ClosedPort();
  ExpectWarning("Failed to connect to server");
  // With parentheses this is five entries of 1000, one wait per retry, and not a list of 5 and
  // 1000.
  EXPECT_EQ(sleeps, std::vector<int>(5, 1000));
  EXPECT_EQ(Started(), std::vector<std::string>{kRelaunch});
}

TEST_F(PeerConnectionTest, DirectTypeDoesNotRetryOtherErrors) {
  ctx.connectionType = QMS_C_CTOS;
  ctx.serverIp = "";  // does not resolve: not a refusal
  ctx.serverPort = 5900;
  // The failure ends the attempts without a single wait, but the relaunch on the relayed path
  // still happens.
  ExpectWarning("Failed to connect to server");
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(Started(), std::vector<std::string>{kRelaunch});
}

// The guard reads the forced flag the command line set, not its last word: a
// transfer titled "NAT" is not on the relayed path yet.
TEST_F(PeerConnectionTest, OnlyAProcessAlreadyOnTheRelayedPathDoesNotRelaunchAgain) {
  struct Case {
    std::vector<std::string> words;  // after the program
    std::string launcherTitleId;     // the ID a web launcher window gave
    std::string relaunch;            // "" for none
  };
  const Case cases[] = {
      {{"-normal", "ID123", "R1", "0", "0", "55"}, "", kRelaunch},
      {{"-normal", "ID123", "R1", "0", "0", "55", "NAT"}, "", ""},
      {{"-transfer", "ID123", "R1", "0", "0", "55", "NAT"},
       "",
       "ZarvikViewer.exe -transfer ID123 R1 0 0 55 NAT NAT"},
      {{}, "WEB42", "ZarvikViewer.exe WEB42 NAT"},
      {{"WEB42", "NAT"}, "", ""},
      {{"WEB42", "R1", "NAT"}, "", ""},
  };
  for (const auto& c : cases) {
    ctx.argv = {"ZarvikViewer"};
    ctx.argv.insert(ctx.argv.end(), c.words.begin(), c.words.end());
    ctx.windows = &windows;
    windows.titles.clear();
    if (!c.launcherTitleId.empty()) windows.titles.push_back("Remote ActiveX " + c.launcherTitleId);
    DetermineSessionId(ctx);
    {
      std::lock_guard<std::mutex> lock(mutex);
      started.clear();
    }
    ctx.failure.reset();
    ctx.connectionType = QMS_C_CTOS;
    ctx.serverIp = "";  // does not resolve: the relaunch follows at once
    ExpectWarning("Failed to connect to server");
    const std::string line = ::testing::PrintToString(ctx.argv);
    if (c.relaunch.empty()) {
      EXPECT_TRUE(Started().empty()) << line;
      EXPECT_FALSE(ctx.failure) << line << ": nobody takes over, so the end is told";
    } else {
      EXPECT_EQ(Started(), std::vector<std::string>{c.relaunch}) << line;
      ASSERT_TRUE(ctx.failure) << line;
      EXPECT_TRUE(ctx.failure->told) << line << ": the new viewer takes over";
    }
  }
}

TEST_F(PeerConnectionTest, ARelaunchThatCannotStartLeavesTheEndToBeTold) {
  startSucceeds = false;
  ctx.connectionType = QMS_C_CTOS;
  ctx.serverIp = "";
  ExpectWarning("Failed to connect to server");
  EXPECT_EQ(Started(), std::vector<std::string>{kRelaunch});
  EXPECT_FALSE(ctx.failure) << "no viewer took the session over";
}

TEST_F(PeerConnectionTest, ReverseTypeRelaunchesWhenTheRelayAsksForTheForwardedPath) {
  relaysim::RelayConfig cfg;
  cfg.connectionType = QMS_C_STOC;
  cfg.serverPort = testing::ClosedPort();
  // Makes the relay ask for the forwarded path while the viewer waits for the host, which ends the
  // accept with an error and triggers the relaunch.
  cfg.n2nConnection = true;
  relaysim::Scenario scenario(cfg);
  ASSERT_TRUE(scenario.Start());
  ctx.defaultRelayPorts = {scenario.relay().port()};
  ASSERT_EQ(QMSConnect(ctx), RelayOutcome::kConnectionType);
  ExpectWarning("Error accepting socket");
  EXPECT_EQ(Started(), std::vector<std::string>{kRelaunch});
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_EQ(socket1.descriptor(), -1);
  EXPECT_THAT(Trace(), HasSubstr("Recv ZMS_C_N2N_CONNECTION"));
  EXPECT_THAT(Trace(), HasSubstr("[Error]Accept Socket1 error"));
  // The listening port is free again.
  transport::Socket again;
  ASSERT_TRUE(again.Create());
  EXPECT_TRUE(again.Bind(cfg.serverPort, nullptr));
}

TEST_F(PeerConnectionTest, ReverseTypeFailsWhenThePortCannotBeBound) {
  transport::Socket holder;
  ASSERT_TRUE(holder.Create());
  // A null address binds on all interfaces. The holder stays in scope and listening, so the bind
  // inside ConnectPeers collides with it.
  ASSERT_TRUE(holder.Bind(0, nullptr));
  ASSERT_TRUE(holder.Listen(1));
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  getsockname(holder.descriptor(), reinterpret_cast<sockaddr*>(&sin), &len);
  ctx.connectionType = QMS_C_STOC;
  ctx.serverPort = ntohs(sin.sin_port);
  ExpectWarning("Error when BlastSock Bind");
  EXPECT_THAT(Trace(), HasSubstr("[Error] Bind error("));
}

TEST_F(PeerConnectionTest, ForwardedTypeShowsTheFailureDialogOrTheBox) {
  // Boxes and quits are not reset between the passes. The pass with the dialog shown adds no box
  // and the other adds text 1314, so one box remains at the end, while both passes quit, which
  // gives 2. This type waits ten times, against five for the direct one, and does not relaunch.
  for (bool dialogShown : {true, false}) {
    ui.failDialogShown = dialogShown;
    ui.failDialogs = 0;
    sleeps.clear();
    ctx.connectionType = QMS_C_CSTOQMS;
    ctx.serverIp = "127.0.0.1";
    ctx.serverPort = testing::ClosedPort();
    ExpectWarning("Failed to connect to server");
    EXPECT_EQ(sleeps, std::vector<int>(10, 1000));
    EXPECT_EQ(ui.failDialogs, 1);
    EXPECT_TRUE(Started().empty());
  }
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(1314)});
  EXPECT_EQ(loop.quitCount(), 2);
}

TEST_F(PeerConnectionTest, WithoutATypeOnlyTheKeyExchangesRunAndFail) {
  // With no type set, neither socket is opened, so the key exchanges have nothing to work on.
  // ConnectPeers still returns without an exception.
  ConnectPeers(ctx);
  EXPECT_EQ(socket1.descriptor(), -1);
  EXPECT_EQ(socket2.descriptor(), -1);
  std::string trace = Trace();
  EXPECT_THAT(trace, HasSubstr("Enter ClientConnection::Connect()"));
  EXPECT_THAT(trace, HasSubstr("End ClientConnection::Connect()"));
  EXPECT_THAT(trace, Not(HasSubstr("Connection Type")));
}

// Every relaunch line, read back by a new process the way it reads its own
// command line: it knows the session, its code and that it is on the forced
// path.
TEST_F(PeerConnectionTest, RelaunchLinesGiveTheNewProcessTheSessionItsCodeAndTheForcedPath) {
  struct Case {
    std::vector<std::string> words;  // after the program
    std::string launcherTitleId;
    bool progressButton;  // else the CTOS/STOC relaunch
    std::string line;
    std::string accessId, relayCode;
    uint32_t permissionMask;
  };
  const Case cases[] = {
      // Started by the web launcher: only the ID of its window's title.
      {{}, "WEB42", true, "ZarvikViewer.exe WEB42 \"\" NAT", "WEB42", "", 0},
      {{}, "WEB42", false, "ZarvikViewer.exe WEB42 NAT", "WEB42", "", 0},
      {{}, "WEB 42", false, "ZarvikViewer.exe \"WEB 42\" NAT", "WEB 42", "", 0},
      // A relaunched one relaunched again from its dialog keeps both.
      {{"WEB42", "R7", "NAT"}, "", true, "ZarvikViewer.exe WEB42 R7 NAT", "WEB42", "R7", 0},
      // Started with a full command line: all of it goes on.
      {{"-normal", "ID123", "R1", "4294967295", "48", "55"},
       "",
       true,
       "ZarvikViewer.exe -normal ID123 R1 4294967295 48 55 NAT",
       "ID123",
       "R1",
       0xFFFFFFFFu},
      {{"-normal", "ID123", "R1", "9", "48", "55", "NAT"},
       "",
       true,
       "ZarvikViewer.exe -normal ID123 R1 9 48 55 NAT",
       "ID123",
       "R1",
       9},
      {{"-transfer", "ID123", "R1", "9", "48", "55", "My Title"},
       "",
       false,
       "ZarvikViewer.exe -transfer ID123 R1 9 48 55 \"My Title\" NAT",
       "ID123",
       "R1",
       9},
  };
  for (const auto& c : cases) {
    ctx.argv = {"ZarvikViewer"};
    ctx.argv.insert(ctx.argv.end(), c.words.begin(), c.words.end());
    ctx.windows = &windows;
    windows.titles.clear();
    if (!c.launcherTitleId.empty()) windows.titles.push_back("Remote ActiveX " + c.launcherTitleId);
    DetermineSessionId(ctx);
    {
      std::lock_guard<std::mutex> lock(mutex);
      started.clear();
    }
    const bool began = c.progressButton ? StartProgressRelaunch(ctx) : StartNatRelaunch(ctx);
    EXPECT_TRUE(began) << c.line;
    ASSERT_EQ(Started(), std::vector<std::string>{c.line});

    ViewerOptions options;
    const SessionCommandLine next =
        ParseSessionCommandLine(platform::SplitCommandLine(c.line), options);
    EXPECT_TRUE(next.recognised) << c.line;
    EXPECT_EQ(next.accessId, c.accessId) << c.line;
    EXPECT_EQ(next.relayCode, c.relayCode) << c.line;
    EXPECT_EQ(next.permissionMask, c.permissionMask) << c.line;
    EXPECT_TRUE(next.ForceNATConnection) << c.line;
  }
}

// Every connection of the set-up is prepared with proxy discovery; the
// auto-configuration script runs once for the relay and both peer sockets.
TEST_F(PeerConnectionTest, TheSetUpsSocketsShareOneScriptAnswer) {
  zarvik::testing::ScratchDir browserStore;
  platform::Registry::OverrideDefaultFolder(browserStore.str());
  zarvik::testing::WriteFile(dir / "proxy.pac",
                             "function FindProxyForURL(u, h) { return 'PROXY 127.0.0.1:9'; }");
  platform::Registry::Get()
      .CreateKey(platform::Hive::CurrentUser, platform::kInternetSettingsKey)
      ->SetString("AutoConfigURL", "file://" + (dir / "proxy.pac").string());
  {
    zarvik::testing::ScopedPacHelper counting(
        zarvik::testing::CountingPacHelper(dir.path()).string());
    for (transport::blastsock* sock : {&socket1, &socket2, &relaySocket}) {
      PrepareForConnect(*sock);
      EXPECT_EQ(sock->m_ProxyData.host, "127.0.0.1");
      EXPECT_EQ(sock->m_ProxyData.port, 9);
    }
  }
  platform::Registry::OverrideDefaultFolder("");
  EXPECT_EQ(zarvik::testing::PacHelperRuns(dir.path()).size(), 1u);
}

TEST_F(PeerConnectionTest, ProgressRelaunchReportsAStartThatFailed) {
  startSucceeds = false;
  DetermineSessionId(ctx);
  EXPECT_FALSE(StartProgressRelaunch(ctx)) << "the dialog must not end this viewer";
  EXPECT_EQ(Started(), std::vector<std::string>{kRelaunch});
}

}  // namespace
}  // namespace zarvik::establishment
