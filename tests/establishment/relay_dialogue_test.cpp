#include "zarvik/establishment/relay_dialogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <thread>

#include "establishment/establishment_fixture.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/establishment/relay_messages.h"
#include "zarvik/establishment/relay_settings.h"
#include "zarvik/relaysim/relay_server.h"
#include "zarvik/session/exceptions.h"
#include "zarvik/transport/stored_value.h"

namespace zarvik::establishment {
namespace {

using relaysim::RelayConfig;
using relaysim::RelayServer;
using relaysim::Step;
using ::testing::HasSubstr;
using ::testing::Not;

// The relay is a member of this class, so it is destroyed before the sockets, channel and ctx of
// the base fixture.
class RelayDialogueTest : public testing::EstablishmentTest {
 protected:
  // Starts a relay with this configuration and points the dialogue at it.
  RelayServer& StartRelay(RelayConfig config) {
    relay = std::make_unique<RelayServer>(std::move(config));
    EXPECT_TRUE(relay->Start());
    ctx.defaultRelayPorts = {relay->port()};
    return *relay;
  }
  relaysim::Transcript Finished() {
    // The relay works alongside the test, so its transcript is read only once one session has
    // finished. Call this after QMSConnect. If no session was recorded, at(0) throws and the test
    // fails.
    EXPECT_TRUE(relay->WaitFinished(1));
    return relay->transcripts().at(0);
  }
  void SetProductValue(const std::string& name, uint32_t value) {
    // Writes a setting where the dialogue looks for its port options, so it has to be called
    // before QMSConnect.
    store.CreateKey(platform::Hive::LocalMachine, ProductKeyPath())->SetDword(name, value);
  }
  std::unique_ptr<RelayServer> relay;
};

TEST_F(RelayDialogueTest, SkippedTestDirectTypeStoresEverythingAndSendsByteExactMessages) {
  RelayConfig cfg;
  cfg.connectionType = QMS_C_CTOS;
  cfg.serverIp = "192.0.2.44";
  cfg.serverPort = 40001;
  cfg.serverNum = 0x01020304;
  cfg.n2nAddress = "198.51.100.7";
  StartRelay(cfg);

  EXPECT_EQ(QMSConnect(ctx), RelayOutcome::kConnectionType);
  auto t = Finished();

  EXPECT_EQ(ctx.connectionType, QMS_C_CTOS);
  EXPECT_EQ(ctx.serverIp, "192.0.2.44");
  EXPECT_EQ(ctx.serverPort, 40001);
  EXPECT_EQ(ctx.peerAddress1, "10.1.1.1");
  EXPECT_EQ(ctx.peerAddress2, "10.2.2.2");
  EXPECT_EQ(ctx.serverNum, 0x01020304u);
  EXPECT_EQ(ctx.n2nAddress, "198.51.100.7");
  EXPECT_EQ(ctx.sessionId, "ID123");
  EXPECT_FALSE(channel.IsOpen()) << "CTOS closes the relay connection";
  EXPECT_EQ(loop.quitCount(), 0);
  EXPECT_TRUE(boxes.boxes().empty());

  // What the relay received, decrypted.
  ASSERT_EQ(t.messages.size(), 4u);
  EXPECT_EQ(t.messages[0], EncodeCodeOnly(QMS_C_START, 2));
  EXPECT_EQ(t.messages[1], EncodeAuthenticate("ID123"));
  QmsMessage info;
  info.code = QMS_C_CLIENT_INFO;
  info.address = DiscoverLocalAddress();  // the relay connection is loopback
  info.port = 0;
  EXPECT_EQ(t.messages[2], info.Encode());
  // Both ports are 0 because the fixture leaves the candidate list empty and no port was found.
  EXPECT_EQ(t.messages[3], EncodeListenReady(0, 0));
  // Nothing beyond the four messages may have arrived, which would show a message sent twice or
  // with the wrong length.
  EXPECT_EQ(t.trailingBytes, 0u);

  // The whole sequence is compared, so adding, dropping or moving a progress step in the dialogue
  // means changing this list.
  EXPECT_EQ(ui.percents, (std::vector<int>{1, 6, 11, 17, 22, 28, 33, 44, 50, 55, 61, 64, 72, 78}));
  EXPECT_EQ(ui.statuses, (std::vector<std::string>{res::LoadString(1301), res::LoadString(1305),
                                                   res::LoadString(1302), res::LoadString(1303),
                                                   res::LoadString(1304)}));
  std::string trace = Trace();
  // Each fragment is looked up on its own, so this proves presence and not order. The server
  // number is traced in decimal: 0x01020304 is 16777216 + 131072 + 768 + 4 = 16909060.
  for (const char* line :
       {"Enter QMSConnect()", "Get ZMS Address(127.0.0.1)", "Send QMS_C_START(300)",
        "Recv QMS_C_START_OK(301)", "Send QMS_C_AUTHENTICATE(321)",
        "Recv QMS_C_AUTHENTICATE_OK(323) , server_num(16909060)",
        "Recv QMS_C_INCOMING_TEST_SKIP(326)", "Send QMS_C_LISTEN_READY(327) , ListenPort(0 / 0)",
        "Recv QMS_C_N2N_SERVER(330) , AP2P IP(198.51.100.7)",
        "Recv QMS_C_CTOS(341) server_ip : server_port(192.0.2.44:40001)", "End QMSConnect"}) {
    EXPECT_THAT(trace, HasSubstr(line));
  }
}

TEST_F(RelayDialogueTest, ReverseTypeKeepsTheRelayConnectionOpen) {
  RelayConfig cfg;
  cfg.connectionType = QMS_C_STOC;
  cfg.serverPort = 50123;
  StartRelay(cfg);
  EXPECT_EQ(QMSConnect(ctx), RelayOutcome::kConnectionType);
  EXPECT_EQ(ctx.connectionType, QMS_C_STOC);
  EXPECT_EQ(ctx.serverPort, 50123);
  // Unlike the direct type, this one still needs the relay afterwards, while the viewer waits for
  // the host to connect.
  EXPECT_TRUE(channel.IsOpen());
  // The relay's session lasts as long as the connection, so the test closes it before waiting for
  // the end.
  channel.Close();
  EXPECT_TRUE(relay->WaitFinished(1));
}

TEST_F(RelayDialogueTest, ManualPortIsTriedTwiceAndTheDefaultsNever) {
  uint16_t closed = testing::ClosedPort();
  SetProductValue("UseManualPort", 1);
  SetProductValue("UseQmsPort", closed);
  // These would be contacted if the manual setting were ignored; the recorded attempts below show
  // that they are not.
  ctx.defaultRelayPorts = {443, 80};
  EXPECT_EQ(QMSConnect(ctx), RelayOutcome::kQuit);
  std::string target = "127.0.0.1:" + std::to_string(closed);
  // The same closed port appears twice and nothing follows it. After the second refusal the
  // dialogue shows box 1309 and quits.
  EXPECT_EQ(channel.attempts, (std::vector<std::string>{target, target}));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(1309)});
  EXPECT_EQ(loop.quitCount(), 1);
  EXPECT_THAT(Trace(), HasSubstr("Could not Connect to ZMS(127.0.0.1)"));
}

TEST_F(RelayDialogueTest, DefaultPortsAreTriedInOrder) {
  StartRelay({});
  uint16_t closed = testing::ClosedPort();
  // Overrides the single port set by StartRelay. The first entry is refused, so the dialogue has
  // to move on to the second, where the relay listens.
  ctx.defaultRelayPorts = {closed, relay->port()};
  EXPECT_EQ(QMSConnect(ctx), RelayOutcome::kConnectionType);
  EXPECT_EQ(channel.attempts,
            (std::vector<std::string>{"127.0.0.1:" + std::to_string(closed),
                                      "127.0.0.1:" + std::to_string(relay->port())}));
  EXPECT_THAT(Trace(), HasSubstr("Connect to ZMS(127.0.0.1 : " + std::to_string(relay->port())));
  // Without settings the defaults are the product's 443 then 80.
  EXPECT_EQ(ReadRelayPorts(store, {443, 80}), (std::vector<int>{443, 80}));
}

TEST_F(RelayDialogueTest, StoredRelayAddressIsDeciphered) {
  auto key = store.CreateKey(platform::Hive::LocalMachine, ProductKeyPath());
  // The key exists but has no address value yet, so the default from the string resources is
  // returned.
  EXPECT_EQ(ReadRelayAddress(store), res::LoadString(102));
  auto stored = transport::EncipherStoredValue("relay.example");
  ASSERT_EQ(stored.size(), 16u);
  // Position 0 would mean that the stored bytes still begin with the plain text.
  EXPECT_NE(std::string(stored.begin(), stored.end()).find("relay"), 0u);
  // The 13 characters of the name take up a full 16 bytes when stored, and reading gives them back
  // without padding.
  key->SetValue("UseQmsAddr", platform::REG_BINARY, stored.data(), 16);
  EXPECT_EQ(ReadRelayAddress(store), "relay.example");
  key->SetValue("UseQmsAddr", platform::REG_BINARY, stored.data(), 8);  // too short
  EXPECT_EQ(ReadRelayAddress(store), res::LoadString(102));
  // Sixteen bytes is also the upper limit: of these 19 characters the final XYZ is cut off.
  auto full = transport::EncipherStoredValue("0123456789abcdefXYZ");
  EXPECT_EQ(transport::DecipherStoredValue(full.data(), full.size()), "0123456789abcdef");
}

TEST_F(RelayDialogueTest, RefusedAuthenticationShowsTheBoxAndSendsNothingMore) {
  RelayConfig cfg;
  cfg.authenticateError = true;
  StartRelay(cfg);
  EXPECT_EQ(QMSConnect(ctx), RelayOutcome::kQuit);
  auto t = Finished();
  // Only start and authenticate were sent. After the refusal the dialogue stops before the client
  // info.
  EXPECT_EQ(t.messages.size(), 2u);
  EXPECT_EQ(t.trailingBytes, 0u);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(1310)});
  EXPECT_EQ(loop.quitCount(), 1);
  EXPECT_EQ(ctx.connectionType, 0);
  EXPECT_THAT(Trace(), HasSubstr("[Error]Recv QMS_C_AUTHENTICATE_ERROR(322)"));
}

TEST_F(RelayDialogueTest, ForcedRelayedPathSends350WithoutScanning) {
  ctx.argv.push_back("NAT");
  // Free candidates are supplied on purpose. A scan would find them, so the zero port and the
  // missing trace line show that it was skipped.
  ctx.listenCandidates = {testing::ClosedPort(), testing::ClosedPort()};
  StartRelay({});
  EXPECT_EQ(QMSConnect(ctx), RelayOutcome::kConnectionType);
  auto t = Finished();
  // The client info goes out under code 350 instead of the usual 324, which is how the relay
  // learns that the relayed path is forced.
  EXPECT_EQ(t.clientInfoCode, ZMS_C_CLIENT_INFO_FORCE_CONN);
  EXPECT_EQ(t.portCheck, 0);
  // Looks at the raw little-endian bytes of the third message, the client info, which comes after
  // start and authenticate.
  EXPECT_EQ(LoadLE16(t.messages.at(2).data() + 38), 0);
  EXPECT_EQ(ctx.listenPort1, 0u);
  std::string trace = Trace();
  EXPECT_THAT(trace, HasSubstr("ForceNATConnection(1) Skip Network Test"));
  EXPECT_THAT(trace, Not(HasSubstr("Start ListenPortScan")));
  EXPECT_THAT(trace, HasSubstr("Send ZMS_C_CLIENT_INFO_FORCE_CONN(350)"));
}

TEST_F(RelayDialogueTest, IncomingTestReleasesOnlyTheListenerTheServerDidNotReach) {
  ctx.listenCandidates = {testing::ClosedPort(), testing::ClosedPort()};
  RelayConfig cfg;
  // Here the relay's report and its actions differ, to show that the dialogue goes by the report.
  // Port 1 is reported as reached, so its listener is left waiting, while port 2 is released by a
  // connection from the viewer itself.
  cfg.incomingTest = true;
  cfg.reachPorts = 0;      // the server reaches nothing ...
  cfg.reportPortInfo = 1;  // ... but says port 1 was reached
  StartRelay(cfg);
  EXPECT_EQ(QMSConnect(ctx), RelayOutcome::kConnectionType);
  auto t = Finished();
  EXPECT_EQ(t.portCheck, 2);
  EXPECT_EQ(t.listenPort1, uint32_t(ctx.listenCandidates[0]));
  EXPECT_EQ(t.listenPort2, uint32_t(ctx.listenCandidates[1]));

  // The listener finishes on its own time after QMSConnect has returned, so it is polled for up to
  // five seconds instead of being checked once.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ctx.incoming[1].finished() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ctx.incoming[1].finished());
  EXPECT_EQ(ctx.incoming[1].accepted(), 1) << "port 2 released by our own connection";
  EXPECT_TRUE(ctx.incoming[0].running()) << "port 1 is left to the server";
  EXPECT_EQ(ctx.incoming[0].accepted(), 0);
  EXPECT_THAT(Trace(), HasSubstr("Recv QMS_C_INCOMING_FAIL(329) or QMS_C_INCOMING_SUCCESS(328) : "
                                 "(328) / Port_info(1)"));
  // Nobody connected to port 1, so its listener would go on waiting. It is stopped here and must
  // then count as finished.
  ctx.incoming[0].Stop();
  EXPECT_TRUE(ctx.incoming[0].finished());
}

TEST_F(RelayDialogueTest, IncomingTestReachedByTheServerNeedsNoRelease) {
  ctx.listenCandidates = {testing::ClosedPort(), testing::ClosedPort()};
  RelayConfig cfg;
  cfg.incomingTest = true;
  StartRelay(cfg);
  EXPECT_EQ(QMSConnect(ctx), RelayOutcome::kConnectionType);
  auto t = Finished();
  // Port 1 alone was reported as 1 in the test above; 3 reports both ports.
  EXPECT_EQ(t.portInfo, 3);
  for (auto& listener : ctx.incoming) {
    // Stopped before the count is read, so the number is final. Exactly one accept means the
    // server's own connection arrived and no releasing one was added to it.
    listener.Stop();
    EXPECT_EQ(listener.accepted(), 1);
  }
}

TEST_F(RelayDialogueTest, ARelayThatStopsAnsweringEndsTheDialogue) {
  RelayConfig cfg;
  // The relay keeps the connection open but falls silent where the N2N server message is due, so
  // only the receive timeout can end the wait.
  cfg.stallAt = Step::kN2nServer;
  StartRelay(cfg);
  // Has to be set before QMSConnect. One second keeps the test short.
  ctx.relayReceiveTimeoutSeconds = 1;
  EXPECT_THROW(QMSConnect(ctx), WarningException);
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_TRUE(relay->WaitFinished(1));
}

// The connection type comes when the host has reached the relay, which may
// take any time: the last read has no limit, however short the limit of the
// other reads, and only the technician's cancel or the relay's close ends it.
class FinalReadTest : public RelayDialogueTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FinalReadTest, WaitsWithoutLimitUntilCancelOrClose) {
  const bool cancel = GetParam();
  RelayConfig cfg;
  cfg.stallAt = Step::kConnectionType;
  StartRelay(cfg);
  ctx.relayReceiveTimeoutSeconds = 1;
  std::promise<std::pair<int, timeval>> waiting;  // limit in force, the socket's own
  int fullReads = 0;
  channel.beforeRecv = [&](size_t n) {
    if (n != kQmsMessageSize || ++fullReads != 2) return;
    timeval tv{-1, -1};
    socklen_t len = sizeof tv;
    getsockopt(relaySocket.descriptor(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
    waiting.set_value({channel.timeouts.empty() ? -1 : channel.timeouts.back(), tv});
  };
  std::string error;
  auto dialogue = std::async(std::launch::async, [&] {
    try {
      QMSConnect(ctx);
      error = "no exception";
    } catch (const Exception& e) {
      error = e.what();
    }
  });
  auto [limit, tv] = waiting.get_future().get();
  EXPECT_EQ(limit, 0) << "the limit in force during the last read";
  EXPECT_EQ(tv.tv_sec, 0);
  EXPECT_EQ(tv.tv_usec, 0);

  if (cancel) {
    ctx.Cancel();
  } else {
    relay->Stop();
  }
  if (dialogue.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the read did not end";
    relay->Stop();
  }
  dialogue.get();
  EXPECT_FALSE(channel.IsOpen());
  if (cancel) {
    EXPECT_EQ(error, "User canceled connection.");
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(loop.quitCount(), 0);
    ASSERT_TRUE(ctx.failure.has_value());
    EXPECT_EQ(ctx.failure->cause, EndCause::kCancelled);
  } else {
    EXPECT_EQ(error, "Connection closed. - 1");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(1311)});
    EXPECT_EQ(loop.quitCount(), 1);
    EXPECT_THAT(Trace(), HasSubstr("[Error] RecvExact fail , " +
                                   res::LoadString(res::IDS_RELAY_CLOSED) + " \r\r\n"));
  }
  EXPECT_EQ(ctx.connectionType, 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, FinalReadTest, ::testing::Values(true, false),
                         [](const auto& testInfo) {
                           return std::string(testInfo.param ? "Cancel" : "RelayClose");
                         });

// One way for the dialogue to fail: the relay sends a wrong code at wrongAt or closes the
// connection at closeAt, with the other left at kNone. In the cases with an exception the outcome
// is not compared with a return value, but it still says whether a quit is expected.
struct FailureCase {
  const char* name;
  Step wrongAt, closeAt;
  bool incomingTest;
  RelayOutcome outcome;   // when no exception
  const char* exception;  // or nullptr
  const char* traceLine;
};

class RelayFailureTest : public RelayDialogueTest,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RelayFailureTest, EndsAsTheStepPrescribes) {
  const FailureCase& c = GetParam();
  RelayConfig cfg;
  cfg.wrongCodeAt = c.wrongAt;
  cfg.closeAt = c.closeAt;
  // Has to be true for the incoming result steps, because that message is part of the dialogue
  // only when the relay runs the incoming test.
  cfg.incomingTest = c.incomingTest;
  // Gives the port scan two free ports, so there are listeners for the cases that run the incoming
  // test.
  ctx.listenCandidates = {testing::ClosedPort(), testing::ClosedPort()};
  StartRelay(cfg);
  if (c.exception) {
    try {
      QMSConnect(ctx);
      ADD_FAILURE() << "no exception";
    } catch (const WarningException& e) {
      EXPECT_STREQ(e.what(), c.exception);
    }
  } else {
    EXPECT_EQ(QMSConnect(ctx), c.outcome);
  }
  // However the dialogue fails, no connection type may be left behind in ctx and the relay
  // connection must be closed.
  EXPECT_EQ(ctx.connectionType, 0);
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_THAT(Trace(), HasSubstr(c.traceLine));
  bool quits = c.outcome == RelayOutcome::kQuit;
  EXPECT_EQ(loop.quitCount(), quits ? 1 : 0);
  // Losing the relay at the last step is the one failure in this table that tells the user, with
  // box 1311. The others end without a box.
  if (c.closeAt == Step::kConnectionType) {
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(1311)});
  } else {
    EXPECT_TRUE(boxes.boxes().empty());
  }
}

// Shared by the five cases in which the relay closes before the last step. A close at the
// connection type step has a text of its own.
constexpr const char* kRead = "ReadExact: Socket error while reading.";

INSTANTIATE_TEST_SUITE_P(
    Steps, RelayFailureTest,
    ::testing::Values(
        FailureCase{"WrongStartOk", Step::kStartOk, Step::kNone, false, RelayOutcome::kQuiet,
                    nullptr, "[Error]Could not Recv QMS_C_START_OK(999)"},
        FailureCase{"WrongAuthenticateOk", Step::kAuthenticate, Step::kNone, false,
                    RelayOutcome::kQuiet, nullptr,
                    "[Error]Could not Recv QMS_C_AUTHENTICATE_OK(999)"},
        FailureCase{
            "WrongIncomingTest", Step::kIncomingTest, Step::kNone, false, RelayOutcome::kQuiet,
            nullptr,
            "[Error] Could not Recv QMS_C_INCOMING_TEST(325) or QMS_C_INCOMING_TEST_SKIP(326)"},
        FailureCase{
            "WrongIncomingResult", Step::kIncomingResult, Step::kNone, true, RelayOutcome::kQuiet,
            nullptr,
            "[Error]Could not Recv QMS_C_INCOMING_FAIL(329) or QMS_C_INCOMING_SUCCESS(328)"},
        FailureCase{"WrongN2nServer", Step::kN2nServer, Step::kNone, false, RelayOutcome::kQuiet,
                    nullptr, "[Error] Could not Recv QMS_C_N2N_SERVER(999)"},
        FailureCase{"UnknownConnectionType", Step::kConnectionType, Step::kNone, false,
                    RelayOutcome::kQuit, nullptr, "[Error] Could not Recv QMS_C_CTOS etc.."},
        FailureCase{"CloseAtStartOk", Step::kNone, Step::kStartOk, false, RelayOutcome::kQuiet,
                    kRead, "Send QMS_C_START(300)"},
        FailureCase{"CloseAtAuthenticate", Step::kNone, Step::kAuthenticate, false,
                    RelayOutcome::kQuiet, kRead, "Send QMS_C_AUTHENTICATE(321)"},
        FailureCase{"CloseAtIncomingTest", Step::kNone, Step::kIncomingTest, false,
                    RelayOutcome::kQuiet, kRead, "Send QMS_C_CLIENT_INFO(324)"},
        FailureCase{"CloseAtIncomingResult", Step::kNone, Step::kIncomingResult, true,
                    RelayOutcome::kQuiet, kRead, "Send QMS_C_LISTEN_READY (port1"},
        FailureCase{"CloseAtN2nServer", Step::kNone, Step::kN2nServer, false, RelayOutcome::kQuiet,
                    kRead, "Send QMS_C_LISTEN_READY(327)"},
        FailureCase{"CloseAtConnectionType", Step::kNone, Step::kConnectionType, false,
                    RelayOutcome::kQuit, "Connection closed. - 1",
                    "[Error] RecvExact fail , The relay server closed the connection."}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// One connection type that ends this process instead of connecting the peers, with the command
// line, the OK to the relay and the message box expected for it.
struct TypeCase {
  const char* name;
  uint16_t type;
  std::string serverIp;
  const char* commandLine;  // "" when nothing may start
  bool sendsOk;
  int box;  // 0 none
};

class ConnectionTypeTest : public RelayDialogueTest,
                           public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ConnectionTypeTest, TransferTypesStartTheTransferProgramAndQuit) {
  const TypeCase& c = GetParam();
  RelayConfig cfg;
  cfg.connectionType = c.type;
  cfg.serverIp = c.serverIp;
  cfg.serverPort = 40000;  // above 32767, passed on unchanged
  cfg.serverNum = 77;
  StartRelay(cfg);
  EXPECT_EQ(QMSConnect(ctx), RelayOutcome::kQuit);
  auto t = Finished();
  std::vector<std::string> expected;
  // An empty command line leaves the expected list empty, so the comparison below also proves that
  // nothing was started.
  if (*c.commandLine) expected.push_back(c.commandLine);
  EXPECT_EQ(Started(), expected);
  // Of these types only the reverse transfer sends the OK to the relay before quitting.
  EXPECT_EQ(t.gotQmsOk, c.sendsOk);
  EXPECT_EQ(loop.quitCount(), 1);
  // The type is handled completely inside the dialogue and not stored, so nothing later can take
  // it for a peer connection to make.
  EXPECT_EQ(ctx.connectionType, 0);
  EXPECT_FALSE(channel.IsOpen());
  if (c.box) {
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(c.box)});
  } else {
    EXPECT_TRUE(boxes.boxes().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, ConnectionTypeTest,
    ::testing::Values(TypeCase{"Self", QMS_C_SELF, "1.2.3.4", "", false, 1312},
                      TypeCase{"CtosTransfer", QMS_C_CTOS_QFTD, "192.0.2.1",
                               "ZarvikFTServer.exe -c 192.0.2.1 40000 -standalone", false, 0},
                      TypeCase{"StocTransfer", QMS_C_STOC_QFTD, "ignored",
                               "ZarvikFTServer.exe -l 40000 -standalone", true, 0},
                      TypeCase{"CstoqmsTransfer", QMS_C_CSTOQMS_QFTD, "192.0.2.9",
                               "ZarvikFTServer.exe -p 192.0.2.9 40000 77 -standalone", false, 0},
                      TypeCase{"TransferToANameIsNotStarted", QMS_C_CTOS_QFTD, "a;b", "", false, 0},
                      TypeCase{"TransferToABadAddressIsNotStarted", QMS_C_CSTOQMS_QFTD, "1.2.3.456",
                               "", false, 0}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A desktop made of the windows a test lists. Retitling and closing are only recorded and leave
// that list as it is, so a window can still be found under its old title afterwards.
class FakeWindows : public platform::NoDesktopWindows {
 public:
  // Matches any part of the title, and the first window in list order wins.
  std::optional<platform::DesktopWindow> FindByTitle(const std::string& fragment) override {
    for (auto& w : windows)
      if (w.title.find(fragment) != std::string::npos) return w;
    return std::nullopt;
  }
  bool SetTitle(platform::NativeWindow id, const std::string& title) override {
    retitled.emplace_back(id, title);
    return true;
  }
  bool PostClose(platform::NativeWindow id) override {
    closed.push_back(id);
    return true;
  }
  std::vector<platform::DesktopWindow> windows;
  std::vector<std::pair<platform::NativeWindow, std::string>> retitled;
  std::vector<platform::NativeWindow> closed;
};

TEST_F(RelayDialogueTest, SessionIdComesFromTheWebLauncherOnlyWithoutACommandLine) {
  FakeWindows windows;
  // Longer than the ID may be: of these 60 characters 45 are kept.
  const std::string longId(60, 'K');
  windows.windows = {{7, "Zarvik Helpora (ID : tech1)"},
                     {9, "Helpora Remote ActiveX " + longId + " - Browser"}};
  ctx.windows = &windows;
  // Only the program name, so there is no ID on the command line and the window titles are
  // searched.
  ctx.argv = {"ZarvikViewer"};
  DetermineSessionId(ctx);
  EXPECT_EQ(ctx.sessionId, std::string(45, 'K'));
  EXPECT_EQ(ctx.launcherId, ctx.sessionId);
  // The launcher's window 9 is retitled and then asked to close once its ID has been taken. Window
  // 7 is left alone and remembered as the console.
  EXPECT_EQ(windows.retitled,
            (std::vector<std::pair<platform::NativeWindow, std::string>>{{9, "Now Loading..."}}));
  EXPECT_EQ(windows.closed, std::vector<platform::NativeWindow>{9});
  EXPECT_EQ(ctx.consoleWindow, 7u);

  // The second form of launcher title, where the ID follows "titlekey=". No console window is
  // listed this time, so consoleWindow has to stay empty.
  windows.windows = {{3, "page?x=1&titlekey=AB12CD"}};
  // A fresh context, since ctx already holds the session ID, launcher ID and console window from
  // the first part.
  EstablishmentContext other(socket1, socket2, channel, testing::SharedKeyPair(), loop);
  other.windows = &windows;
  DetermineSessionId(other);
  EXPECT_EQ(other.sessionId, "AB12CD");
  EXPECT_FALSE(other.consoleWindow.has_value());

  // With a command line the windows are not searched for the ID.
  EstablishmentContext withArgs(socket1, socket2, channel, testing::SharedKeyPair(), loop);
  withArgs.windows = &windows;
  // The ID is argv[2], as in the fixture. The 1024 in argv[5] is 0x400, the bit that switches the
  // clipboard file list on.
  withArgs.argv = {"ZarvikViewer", "-normal", "CMD9", "R", "0", "1024", "0"};
  DetermineSessionId(withArgs);
  EXPECT_EQ(withArgs.sessionId, "CMD9");
  EXPECT_TRUE(withArgs.launcherId.empty());
  EXPECT_TRUE(withArgs.clipboardFileListEnabled) << "featureFlags bit 0x400";
}

TEST(LocalAddress, ValidAddressesNeedNonZeroFirstAndLastParts) {
  EXPECT_EQ(SelectLocalAddress({}), "127.0.0.1");
  EXPECT_EQ(SelectLocalAddress({"0.1.2.3", "10.0.0.0"}), "");
  EXPECT_EQ(SelectLocalAddress({"0.1.2.3", "192.168.1.20", "10.0.0.5"}), "192.168.1.20");
  EXPECT_TRUE(IsDottedIPv4("255.255.255.255"));
  EXPECT_TRUE(IsDottedIPv4("0.0.0.0"));
  // Covers a part above 255, too few parts, trailing characters, letters, an empty part, a part
  // with four digits, the empty string and a sign. The whole string has to match, so text after a
  // valid address is refused as well.
  for (const char* bad : {"256.1.1.1", "1.2.3", "1.2.3.4.", "1.2.3.4 ", "a.b.c.d", "1..2.3",
                          "1.2.3.0004", "", "1.2.3.-4", "1.2.3.4;rm"}) {
    EXPECT_FALSE(IsDottedIPv4(bad)) << bad;
  }
  // The result depends on the machine running the test, so only its form is checked. Empty is
  // allowed, for a machine whose addresses are all unusable.
  std::string found = DiscoverLocalAddress();
  EXPECT_TRUE(found.empty() || IsDottedIPv4(found)) << found;
}

}  // namespace
}  // namespace zarvik::establishment
