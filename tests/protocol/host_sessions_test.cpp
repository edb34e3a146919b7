// Whole sessions against the host simulator: through the relay with each
// connection type, in every update encoding the host can choose, and the
// host's answers to the viewer's requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "session_fixture.h"
#include "zarvik/establishment/relay_messages.h"
#include "zarvik/framebuffer/encodings.h"
#include "zarvik/hostsim/host_simulator.h"
#include "zarvik/hostsim/peer_link.h"
#include "zarvik/platform/messages.h"
#include "zarvik/relaysim/scenario.h"
#include "zarvik/testing/free_port.h"
#include "zarvik/testing/wait.h"

namespace zarvik::protocol::testing {
namespace {

using hostsim::HostConfig;
using hostsim::HostSimulator;
using Pixels = std::vector<uint32_t>;

using zarvik::testing::WaitUntil;

// How far two pictures are apart: the largest and the mean difference of a
// colour component.
struct Distance {
  int max = 0;
  double mean = 0;
};
Distance Compare(const Pixels& a, const Pixels& b) {
  Distance d;
  if (a.size() != b.size() || a.empty()) return {255, 255};
  uint64_t sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    for (int shift : {16, 8, 0}) {
      int diff = std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF));
      d.max = std::max(d.max, diff);
      sum += uint64_t(diff);
    }
  }
  d.mean = double(sum) / double(a.size() * 3);
  return d;
}

// ---------------------------------------------------------------------------
// Connection types: relay dialogue, peer connections and the QFP session.

class ConnectionTypeTest : public ::testing::TestWithParam<uint16_t> {
 protected:
  zarvik::testing::ScratchDir dir;
  zarvik::testing::ScopedEnv dataDir{"ZARVIK_DATA_DIR", dir.str() + "/"};
  zarvik::testing::ScopedEnv registry{"ZARVIK_REGISTRY", dir.str() + "/registry"};
};

TEST_P(ConnectionTypeTest, SessionThroughTheRelayShowsTheHostsDesktop) {
  const uint16_t type = GetParam();
  HostConfig hc;
  hc.authScheme = 1;
  hc.width = 48;
  hc.height = 30;
  hc.name = "TYPED";
  hostsim::PeerHost host(hc);

  relaysim::RelayConfig rc;
  rc.connectionType = type;
  rc.serverNum = 0x12345678;
  // The reverse type: the viewer listens on the port the relay names.
  if (type == QMS_C_STOC) rc.serverPort = uint16_t(zarvik::testing::FreeLoopbackPort());
  relaysim::Scenario scenario(rc, host);
  ASSERT_TRUE(scenario.Start());

  zarvik::testing::RecordingTarget frame, view;
  HeadlessSessionUi ui(&frame, &view);
  {
    ClientConnection::Config config;
    config.ui = &ui;
    config.keyPair = &SharedKeyPair();
    config.argv = {"ZarvikViewer", "-normal", "ID123", "R1", "0", "0", "55"};
    ClientConnection session(config);
    session.context().defaultRelayPorts = {scenario.relay().port()};
    session.context().listenCandidates = {};
    session.options().colourCount = 0;     // the host's own 32-bit format
    session.options().enableJpeg = false;  // lossless Tight: exact pixels
    AskForUpdatesByHand(session);
    session.Run();
    EXPECT_EQ(session.context().connectionType, type);
    ASSERT_TRUE(host.WaitReady(std::chrono::seconds(10)));

    // The full update, then two incremental ones of the scrolling desktop.
    ASSERT_TRUE(WaitForUpdates(session, 1));
    EXPECT_EQ(session.framebuffer().Snapshot(), HostSimulator::Desktop(48, 30, 0).pixels);
    for (uint64_t f = 1; f <= 2; ++f) {
      session.SendAppropriateFramebufferUpdateRequest();
      EXPECT_TRUE(WaitUntil([&] {
        return session.framebuffer().Snapshot() == HostSimulator::Desktop(48, 30, f).pixels;
      })) << "frame "
          << f;
    }
    EXPECT_EQ(host.simulator().stats().lastEncoding, fb::kEncodingTight);
    EXPECT_EQ(ui.title().rfind("TYPED, ", 0), 0u) << ui.title();
  }
  EXPECT_TRUE(host.WaitPeerClosed(std::chrono::seconds(10)));

  if (type == QMS_C_CSTOQMS) {
    // Each side named the session on each socket with the 52-byte message.
    auto arrivals = scenario.forward().arrivals();
    ASSERT_EQ(arrivals.size(), 4u);
    for (uint16_t code : {620, 621}) {
      Bytes expected(52, 0);
      expected[0] = uint8_t(code & 0xFF);
      expected[1] = uint8_t(code >> 8);
      expected[2] = 0x78;
      expected[3] = 0x56;
      expected[4] = 0x34;
      expected[5] = 0x12;
      int seen = 0;
      for (const auto& a : arrivals) seen += a.keyed && a.message == expected;
      EXPECT_EQ(seen, 2) << "code " << code;
    }
    EXPECT_EQ(scenario.forward().pairs(), 2u);
  }
  scenario.Stop();
}

INSTANTIATE_TEST_SUITE_P(Types, ConnectionTypeTest,
                         ::testing::Values(QMS_C_CTOS, QMS_C_STOC, QMS_C_CSTOQMS),
                         [](const auto& testInfo) {
                           return "Type" + std::to_string(testInfo.param);
                         });

// ---------------------------------------------------------------------------
// Every update encoding, chosen by the viewer's list or forced by the host.

class HostSessionTest : public SessionFixture {
 protected:
  void StartHost(HostConfig config) {
    host = std::make_unique<HostSimulator>(std::move(config));
    hostThread = std::thread([this] { host->Serve(host1.sock, host2.sock); });
  }
  void TearDown() override {
    DestroySession();
    if (hostThread.joinable()) hostThread.join();
  }
  std::unique_ptr<HostSimulator> host;
  std::thread hostThread;
};

struct EncodingCase {
  const char* name;
  int preferred;     // the viewer's preferred encoding (first in its list)
  int forced;        // the host's --encoding, -1 none
  int colourCount;   // 0: the host's 32-bit format; -1: 16-bit; 256: 8-bit
  bool jpeg;         // the viewer sends a quality level
  int32_t expected;  // the encoding the host uses
  int maxError;      // largest component difference allowed
  double meanError;  // mean component difference allowed
};

void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class EncodingTableTest : public HostSessionTest,
                          public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(EncodingTableTest, ViewerFramebufferFollowsTheHostsDesktop) {
  const EncodingCase& c = GetParam();
  HostConfig config;
  config.authScheme = 1;
  config.width = 70;  // not a multiple of the tile sizes
  config.height = 45;
  config.forcedEncoding = c.forced;
  StartHost(config);
  session->options().colourCount = c.colourCount;
  session->options().preferredEncoding = c.preferred;
  session->options().enableJpeg = c.jpeg;
  session->options().jpegQuality = 6;
  AskForUpdatesByHand(*session);
  session->RunProtocol();

  auto check = [&](uint64_t desktopFrame) {
    Pixels want = HostSimulator::Desktop(70, 45, desktopFrame).pixels;
    Distance d;
    bool near = WaitUntil([&] {
      d = Compare(session->framebuffer().Snapshot(), want);
      return d.max <= c.maxError && d.mean <= c.meanError;
    });
    EXPECT_TRUE(near) << "frame " << desktopFrame << ": max " << d.max << ", mean " << d.mean;
  };
  ASSERT_TRUE(WaitForUpdates(*session, 1));
  check(0);
  if (c.meanError > 0 && c.colourCount == 0) {
    // The lossy path was taken: the picture is near, not equal.
    Distance d =
        Compare(session->framebuffer().Snapshot(), HostSimulator::Desktop(70, 45, 0).pixels);
    EXPECT_GT(d.max, 0);
    std::printf("%s: largest difference %d, mean %.2f\n", c.name, d.max, d.mean);
  }
  for (uint64_t f = 1; f <= 3; ++f) {
    session->SendAppropriateFramebufferUpdateRequest();
    ASSERT_TRUE(WaitUntil([&] { return host->stats().updatesSent == f + 1; }));
    check(f);
  }
  EXPECT_EQ(host->stats().lastEncoding, c.expected);
  EXPECT_EQ(host->stats().pixelFormats, 1u);
}

// Quantising to the viewer's 16-bit format (5 or 6 bits a component) and back
// costs up to 5 per component; to the 8-bit 3-3-2 format up to 43.
INSTANTIATE_TEST_SUITE_P(Encodings, EncodingTableTest,
                         ::testing::Values(EncodingCase{"Raw", 0, -1, 0, false, 0, 0, 0},
                                           EncodingCase{"RRE", 2, -1, 0, false, 2, 0, 0},
                                           EncodingCase{"CoRRE", 4, -1, 0, false, 4, 0, 0},
                                           EncodingCase{"Hextile", 5, -1, 0, false, 5, 0, 0},
                                           EncodingCase{"Zlib", 6, -1, 0, false, 6, 0, 0},
                                           EncodingCase{"Tight", 7, -1, 0, false, 7, 0, 0},
                                           EncodingCase{"TightJpeg", 7, -1, 0, true, 7, 64, 3.0},
                                           EncodingCase{"ZlibHex", 8, -1, 0, false, 8, 0, 0},
                                           EncodingCase{"ZRLE", 9, -1, 0, false, 9, 0, 0},
                                           EncodingCase{"ZYWRLE", 10, -1, 0, true, 10, 16, 2.0},
                                           EncodingCase{"ForcedHextile", 7, 5, 0, true, 5, 0, 0},
                                           EncodingCase{"ForcedZRLE", 7, 9, 0, true, 9, 0, 0},
                                           EncodingCase{"Hextile16", 5, -1, -1, false, 5, 5, 5},
                                           EncodingCase{"ZRLE16", 9, -1, -1, false, 9, 5, 5},
                                           EncodingCase{"Tight16", 7, -1, -1, false, 7, 5, 5},
                                           EncodingCase{"Zlib8", 6, -1, 256, false, 6, 43, 43},
                                           EncodingCase{"ZlibHex8", 8, -1, 256, false, 8, 43, 43},
                                           EncodingCase{"Tight8", 7, -1, 256, false, 7, 43, 43},
                                           EncodingCase{"TightJpeg16", 7, -1, -1, true, 7, 64, 4.0},
                                           EncodingCase{"ZYWRLE16", 10, -1, -1, true, 10, 24, 5.0},
                                           EncodingCase{"RRE16", 2, -1, -1, false, 2, 5, 5},
                                           EncodingCase{"CoRRE8", 4, -1, 256, false, 4, 43, 43}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(HostSessionTest, WithoutCopyRectInTheListIncrementalUpdatesCoverTheScreen) {
  HostConfig config;
  config.authScheme = 1;
  config.width = 40;
  config.height = 20;
  config.recordPath = (dir / "record.bin").string();
  StartHost(config);
  session->options().colourCount = 0;
  session->options().preferredEncoding = 5;
  session->options().useEncoding[1] = false;
  AskForUpdatesByHand(*session);
  session->RunProtocol();
  ASSERT_TRUE(WaitForUpdates(*session, 1));
  session->SendAppropriateFramebufferUpdateRequest();
  ASSERT_TRUE(WaitUntil([&] {
    return session->framebuffer().Snapshot() == HostSimulator::Desktop(40, 20, 1).pixels;
  }));
  EXPECT_EQ(host->stats().lastEncoding, fb::kEncodingHextile);
}

TEST_F(HostSessionTest, FormatChangeWithZrlePreferredRestartsBothStreams) {
  HostConfig config;
  config.authScheme = 1;
  config.width = 50;
  config.height = 30;
  StartHost(config);
  session->options().colourCount = 0;
  session->options().preferredEncoding = 9;
  AskForUpdatesByHand(*session);
  session->RunProtocol();
  ASSERT_TRUE(WaitForUpdates(*session, 1));
  ASSERT_EQ(session->framebuffer().Snapshot(), HostSimulator::Desktop(50, 30, 0).pixels);

  // 16-bit colour: the viewer starts its ZRLE stream afresh and asks for the
  // whole screen; the host must have done the same with its own.
  // The change waits for the boundary after the update asked for next, which
  // is still in the old format; then it goes with a full request.
  session->options().colourCount = -1;
  session->RequestFormatChange();
  session->SendAppropriateFramebufferUpdateRequest();
  ASSERT_TRUE(WaitUntil([&] { return host->stats().pixelFormats == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return host->stats().updatesSent == 3; }));
  Distance d;
  EXPECT_TRUE(WaitUntil([&] {
    d = Compare(session->framebuffer().Snapshot(), HostSimulator::Desktop(50, 30, 1).pixels);
    return d.max <= 5;
  })) << d.max;
  session->SendAppropriateFramebufferUpdateRequest();
  EXPECT_TRUE(WaitUntil([&] {
    d = Compare(session->framebuffer().Snapshot(), HostSimulator::Desktop(50, 30, 2).pixels);
    return d.max <= 5;
  })) << d.max;
  EXPECT_EQ(host->stats().lastEncoding, fb::kEncodingZRLE);
}

TEST_F(HostSessionTest, ViewLevelTwoMakesTheHostSendUpdatesUnasked) {
  HostConfig config;
  config.authScheme = 1;
  config.width = 30;
  config.height = 20;
  config.pushInterval = std::chrono::milliseconds(10);
  StartHost(config);
  session->options().colourCount = 0;
  session->options().preferredEncoding = 9;
  AskForUpdatesByHand(*session);
  session->RunProtocol();
  ASSERT_TRUE(WaitForUpdates(*session, 1));
  // The host counts an update once its send returns, which can be after the
  // viewer has drawn it.
  ASSERT_TRUE(WaitUntil([&] { return host->stats().updatesSent >= 1; }));
  ASSERT_EQ(host->stats().updatesSent, 1u);

  // No requests from here on: the host pushes the scrolling desktop.
  session->SendViewLevel(2);
  ASSERT_TRUE(WaitUntil([&] { return host->stats().updatesSent >= 5; }));
  session->SendViewLevel(1);
  // A keep-alive behind it: once the host has it, it has the new level.
  session->SendControl(BuildTypeOnly(kKeepAlive));
  ASSERT_TRUE(WaitUntil([&] { return host->stats().lastClientType == kKeepAlive; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint64_t sent = host->stats().updatesSent;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(host->stats().updatesSent, sent) << "level 1: updates only when asked";
  EXPECT_EQ(host->stats().requests, 1u);
  // Every pushed update was an incremental one: frame = updates - 1.
  EXPECT_TRUE(WaitUntil([&] {
    return session->framebuffer().Snapshot() == HostSimulator::Desktop(30, 20, sent - 1).pixels;
  }));
}

TEST_F(HostSessionTest, PixelFormatTheHostCannotProduceEndsTheSession) {
  HostConfig config;
  config.authScheme = 1;
  config.width = 20;
  config.height = 10;
  StartHost(config);
  AskForUpdatesByHand(*session);
  session->RunProtocol();
  ASSERT_TRUE(WaitForUpdates(*session, 1));
  fb::PixelFormat odd = fb::PixelFormat::TrueColour32();
  odd.bitsPerPixel = 24;
  session->SendControl(BuildSetPixelFormat(odd));
  // The host closes both streams; the viewer's loops see the end.
  EXPECT_TRUE(WaitUntil([&] { return session->state().controlLoopEnded(); }));
  EXPECT_EQ(host->stats().pixelFormats, 1u);
}

// ---------------------------------------------------------------------------
// The host's answers.

TEST(HostAnswerBytes, InformationAndProcessListReplies) {
  EXPECT_EQ(HostSimulator::InfoReply({"Win", "PC", "70 X 45 X 24"}),
            (Bytes{16,  0,   0,   0,   0,   0,   0,   19,  'W', 'i', 'n', '^', 'P', 'C',
                   '^', '7', '0', ' ', 'X', ' ', '4', '5', ' ', 'X', ' ', '2', '4'}));
  EXPECT_EQ(HostSimulator::InfoReply({}), (Bytes{16, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(HostSimulator::ProcessListReply({{"System", 4}, {"C:\\a.exe", 0x01020304}}),
            (Bytes{19, 0, 0, 0, 0,   0,   0,    34,  // header, entries' length
                   0,  0, 0, 6, 'S', 'y', 's',  't', 'e', 'm', 0,   0,   0, 4,        //
                   0,  0, 0, 8, 'C', ':', '\\', 'a', '.', 'e', 'x', 'e', 1, 2, 3, 4,  //
                   0,  0, 0, 0}));
  // Paths are cut to the 259 bytes the viewer takes.
  Bytes longPath = HostSimulator::ProcessListReply({{std::string(300, 'x'), 1}});
  EXPECT_EQ(LoadBE32(longPath.data() + 8), 259u);
  EXPECT_EQ(longPath.size(), 8u + 4 + 259 + 4 + 4);
}

TEST_F(HostSessionTest, HostAnswersTheViewersRequestsInASession) {
  HostConfig config;
  config.authScheme = 1;
  config.width = 32;
  config.height = 16;
  config.infoFacts = {"Windows 10", "DESK-7", ""};
  config.processes = {{"System", 4}, {"C:\\Windows\\explorer.exe", 1200}};
  // The host takes the clipboard's files (message 35 is answered).
  config.acceptClipboardFiles = true;
  StartHost(config);

  // The viewer's feature side reads the replies of 16 and 19 as the
  // information dialog and the process list do, keeping their bytes.
  std::mutex lock;
  std::vector<Bytes> replies;
  auto readReply = [&](ControlChannel& in, uint8_t type) {
    Bytes msg(8);
    in.ReadControlExact(msg.data(), 8);
    if (type == 16) {
      size_t n = LoadBE32(msg.data() + 4);
      msg.resize(8 + n);
      in.ReadControlExact(msg.data() + 8, n);
    } else {
      for (;;) {
        uint8_t len[4];
        in.ReadControlExact(len, 4);
        msg.insert(msg.end(), len, len + 4);
        uint32_t n = LoadBE32(len);
        if (n == 0) break;
        ASSERT_LE(n, 259u);
        size_t at = msg.size();
        msg.resize(at + n + 4);
        in.ReadControlExact(msg.data() + at, n + 4);
      }
    }
    std::lock_guard<std::mutex> l(lock);
    replies.push_back(msg);
  };
  session->control().ReadMessage(16, readReply);
  session->control().ReadMessage(19, readReply);
  for (uint8_t type : {6, 8, 9, 11, 12, 25}) {
    session->control().OnMessage(type, [&](const Bytes& msg) {
      std::lock_guard<std::mutex> l(lock);
      replies.push_back(msg);
    });
  }
  AskForUpdatesByHand(*session);
  session->RunProtocol();
  ASSERT_TRUE(WaitForUpdates(*session, 1));
  auto count = [&] {
    std::lock_guard<std::mutex> l(lock);
    return replies.size();
  };

  session->SendControl(BuildSevenZeros(16));
  session->SendControl(BuildSevenZeros(19));
  session->SendControl(BuildProcessKill(1200));
  session->SendControl(BuildSevenZeros(19));
  session->SendControl(BuildTwoByte(30, 0));
  session->SendControl(BuildSevenZeros(35));
  session->SendControl(BuildTypeOnly(32));
  ASSERT_TRUE(WaitUntil([&] { return count() == 6; }));
  std::string facts = "Windows 10^DESK-7^32 X 16 X 24";
  Bytes info = {16, 0, 0, 0, 0, 0, 0, uint8_t(facts.size())};
  info.insert(info.end(), facts.begin(), facts.end());
  Bytes listBefore = {19, 0, 0, 0, 0,   0,   0,   49,                         //
                      0,  0, 0, 6, 'S', 'y', 's', 't', 'e', 'm', 0, 0, 0, 4,  //
                      0,  0, 0, 23};
  std::string explorer = "C:\\Windows\\explorer.exe";
  listBefore.insert(listBefore.end(), explorer.begin(), explorer.end());
  listBefore.insert(listBefore.end(), {0, 0, 0x04, 0xB0, 0, 0, 0, 0});
  Bytes listAfter = {19, 0, 0, 0, 0,   0,   0,   18,                         //
                     0,  0, 0, 6, 'S', 'y', 's', 't', 'e', 'm', 0, 0, 0, 4,  //
                     0,  0, 0, 0};
  std::lock_guard<std::mutex> l(lock);
  ASSERT_EQ(replies.size(), 6u);
  EXPECT_EQ(replies[0], info);
  EXPECT_EQ(replies[1], listBefore);
  EXPECT_EQ(replies[2], listAfter);
  EXPECT_EQ(replies[3], (Bytes{8, 0}));                     // qfpServerSendFile
  EXPECT_EQ(replies[4], (Bytes{12, 0, 0, 0, 0, 0, 0, 0}));  // clipboard files accepted
  EXPECT_EQ(replies[5], (Bytes{9, 0}));                     // identifier check passed
}

// The lengths the host reads of the transfer messages: 22, 25 and 30 are two
// bytes, 35 eight, 36 eight plus the little-endian length of its folder text.
TEST(HostSimulatorLengths, TransferMessages) {
  struct Case {
    Bytes start;
    long length;
  } cases[] = {
      {{22, 1}, 2},
      {{25, 3}, 2},
      {{30, 0}, 2},
      {{35, 0, 0, 0, 0, 0, 0, 0}, 8},
      {{36}, 0},                               // the length is not known yet
      {{36, 0, 0, 0, 5, 1, 0, 0}, 8 + 0x105},  // little-endian, not 0x05010000
      {{36, 0, 0, 0, 0, 0, 0, 0x7F}, -1},      // far over any text the host takes
  };
  for (const auto& c : cases)
    EXPECT_EQ(HostSimulator::ClientMessageLength(c.start.data(), c.start.size()), c.length)
        << int(c.start[0]) << " with " << c.start.size() << " bytes";
}

}  // namespace
}  // namespace zarvik::protocol::testing
