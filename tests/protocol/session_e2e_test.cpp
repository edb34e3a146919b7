// Whole sessions against the host simulator over loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "session_fixture.h"
#include "zarvik/app/viewer_app.h"
#include "zarvik/framebuffer/encodings.h"
#include "zarvik/hostsim/host_simulator.h"
#include "zarvik/platform/messages.h"
#include "zarvik/testing/wait.h"

namespace zarvik::protocol::testing {
namespace {

using hostsim::HostConfig;
using hostsim::HostSimulator;

using zarvik::testing::WaitUntil;

// Records of the --record file: stream letter and message bytes.
std::vector<std::pair<char, Bytes>> ReadRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::pair<char, Bytes>> out;
  size_t i = 0;
  while (i + 5 <= all.size()) {
    uint32_t n = LoadBE32(all.data() + i + 1);
    if (i + 5 + n > all.size()) break;
    out.push_back({char(all[i]), Bytes(all.begin() + long(i) + 5, all.begin() + long(i + 5 + n))});
    i += 5 + n;
  }
  return out;
}

class SessionE2eTest : public SessionFixture {
 protected:
  void StartHost(HostConfig config) {
    host = std::make_unique<HostSimulator>(std::move(config));
    hostThread = std::thread([this] { host->Serve(host1.sock, host2.sock); });
  }
  void TearDown() override {
    DestroySession();  // closes the viewer's sockets; the host then ends
    if (hostThread.joinable()) hostThread.join();
  }
  std::unique_ptr<HostSimulator> host;
  std::thread hostThread;
};

TEST_F(SessionE2eTest, FullSequenceRunsAndFollowsTheChangingDesktop) {
  HostConfig config;
  config.width = 64;
  config.height = 40;
  config.name = "SIM-DESK";
  config.password = "pass1234";
  config.recordPath = (dir / "record.bin").string();
  // Raw for the new strips: the viewer's default list would get lossy JPEG.
  config.forcedEncoding = fb::kEncodingRaw;
  StartHost(config);
  ui.AnswerPassword("pass1234");
  session->options().colourCount = 0;  // the host's own 32-bit format: exact pixels
  AskForUpdatesByHand(*session);
  session->RunProtocol();
  EXPECT_TRUE(ui.windowsBuilt());
  EXPECT_EQ(view.timers().count(timer::kByteRate), 1u);

  // The control loop asks for the whole screen; the answer is drawn.
  ASSERT_TRUE(WaitForUpdates(*session, 1));
  EXPECT_EQ(session->framebuffer().Snapshot(), HostSimulator::Desktop(64, 40, 0).pixels);
  // The control loop finishes its start (keep-alive timer, connected) on its
  // own thread, possibly after the first update has been drawn.
  EXPECT_TRUE(WaitUntil([&] { return view.timers().count(timer::kKeepAlive) == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return session->state().connected(); }));

  // Two incremental rounds (CopyRect + Raw), asked for one at a time.
  for (uint64_t round = 1; round <= 2; ++round) {
    session->SendAppropriateFramebufferUpdateRequest();
    ASSERT_TRUE(WaitUntil([&] { return host->stats().updatesSent == round + 1; }));
    ASSERT_TRUE(WaitUntil([&] {
      return session->framebuffer().Snapshot() == HostSimulator::Desktop(64, 40, round).pixels;
    })) << "frame "
        << round;
  }
  EXPECT_THAT(ui.title(), ::testing::StartsWith("SIM-DESK, "));

  session->SendKeyEvent(true, 0, 0x41);
  ASSERT_TRUE(WaitUntil([&] { return host->stats().keyEvents == 1; }));
  session->SendQuit(true);
  ASSERT_TRUE(WaitUntil([&] { return host->stats().quitReceived.load(); }));
  hostThread.join();

  // What the viewer sent, byte for byte, in order per stream.
  auto records = ReadRecords(config.recordPath);
  std::vector<Bytes> control, update;
  for (auto& [stream, bytes] : records) (stream == 'C' ? control : update).push_back(bytes);
  ASSERT_GE(control.size(), 8u);
  EXPECT_EQ(control[0], (Bytes{'Q', 'F', 'P', ' ', '3', '.', '8', '\n', 0, 0, 0, 0}));
  EXPECT_EQ(control[1].size(), 16u);           // the challenge response (random challenge)
  EXPECT_EQ(control[2], (Bytes{1, 0, 0, 0}));  // ClientInit
  EXPECT_EQ(control[3], BuildSetPixelFormat(fb::PixelFormat::TrueColour32()));
  EXPECT_EQ(control[4], BuildSetEncodings({7, 10, 9, 8, 6, 5, 4, 2, 1, 0, -251, -27, -224, -223}));
  EXPECT_EQ(control[5], BuildFramebufferUpdateRequest(false, 0, 0, 64, 40));
  EXPECT_EQ(control[6], Bytes{40});
  EXPECT_EQ(control[7], BuildFramebufferUpdateRequest(true, 0, 0, 64, 40));
  EXPECT_EQ(control.back(), Bytes{37});
  ASSERT_EQ(update.size(), 1u);
  EXPECT_EQ(update[0], BuildKeyEvent(true, 0, 0x41));
}

TEST_F(SessionE2eTest, WrongPasswordIsAnAuthFailure) {
  HostConfig config;
  config.password = "right";
  StartHost(config);
  ui.AnswerPassword("wrong");
  EXPECT_THROW(session->RunProtocol(), AuthException);
  EXPECT_FALSE(host->stats().authenticated);
}

// What the connecting dialog showed when the viewer asked for the password
// (the host still deciding) and when the session's windows were built.
class ProgressWatchingUi : public HeadlessSessionUi {
 public:
  using HeadlessSessionUi::HeadlessSessionUi;
  std::optional<std::string> AskPassword() override {
    atPrompt = progress();
    return HeadlessSessionUi::AskPassword();
  }
  void BuildWindows() override {
    atBuild = progress();
    HeadlessSessionUi::BuildWindows();
  }
  std::vector<int> atPrompt, atBuild;
};

class ConnectingProgressTest : public SessionE2eTest {
 protected:
  ClientConnection& CreateSession() override {
    ClientConnection::Config config;
    config.ui = &watching;
    config.keyPair = &SharedKeyPair();
    watched = std::make_unique<ClientConnection>(config);
    return *watched;
  }
  void DestroySession() override {
    session = nullptr;
    watched.reset();
  }
  ProgressWatchingUi watching{&frame, &view};
  std::unique_ptr<ClientConnection> watched;
};

TEST_F(ConnectingProgressTest, TheBarIsFullOnlyOnceTheHostHasLetUsIn) {
  HostConfig config;
  config.password = "pw";
  StartHost(config);
  watching.AnswerPassword("pw");
  session->RunProtocol();
  ASSERT_FALSE(watching.atPrompt.empty());
  EXPECT_LT(*std::max_element(watching.atPrompt.begin(), watching.atPrompt.end()), 100)
      << "full while the host was still authenticating";
  ASSERT_FALSE(watching.atBuild.empty());
  EXPECT_EQ(watching.atBuild.back(), 100);
}

TEST_F(SessionE2eTest, RefusalCarriesTheHostsReason) {
  HostConfig config;
  config.authScheme = 0;
  config.refusalReason = "Host is busy";
  StartHost(config);
  try {
    session->RunProtocol();
    FAIL();
  } catch (const WarningException& e) {
    EXPECT_STREQ(e.message(), "Host is busy");
  }
}

TEST_F(SessionE2eTest, ScriptedServerMessagesIncludingMalformedOnes) {
  HostConfig config;
  config.authScheme = 1;
  config.minor = 7;  // 12-byte rectangle headers
  config.controlScript = {
      {2},                                       // bell
      {17, 0, 0, 0, 0, 0, 0, 3, 'x', 'y', 'z'},  // skipped by length
      {3, 0, 0, 0, 0, 0, 0, 2, 'h', 'i'},        // clipboard text
      {0},                                       // not a control-stream type: the loop ends
  };
  std::atomic<int> bells{0};
  std::string clip;
  std::mutex clipLock;
  session->control().OnMessage(2, [&](const Bytes&) { ++bells; });
  session->control().ReadMessage(3, [&](ControlChannel& in, uint8_t) {
    uint8_t head[8];
    in.ReadControlExact(head, 8);
    std::string text(LoadBE32(head + 4), '\0');
    in.ReadControlExact(text.data(), text.size());
    std::lock_guard<std::mutex> lock(clipLock);
    clip = text;
  });
  StartHost(config);
  session->RunProtocol();
  ASSERT_TRUE(WaitUntil([&] { return session->state().controlLoopEnded(); }));
  EXPECT_EQ(bells, 1);
  {
    std::lock_guard<std::mutex> lock(clipLock);
    EXPECT_EQ(clip, "hi");
  }
  EXPECT_EQ(session->host().minor, 7);
  ASSERT_TRUE(WaitForUpdates(*session, 1));  // the update stream still works
}

// The application's retry rule with real sessions: a wrong password twice,
// then the right one, runs; three wrong ones give up and end the program
// with exit code 0.
class AppRetryTest : public ::testing::Test {
 protected:
  // A session whose Run serves itself a host on loopback instead of the relay.
  // Registers with the application as a session does.
  class LoopbackSession : public Session {
   public:
    LoopbackSession(SessionOwner& app, const ClientConnection::Config& c, const std::string& answer,
                    HostConfig host, int* attempts)
        : app_(app),
          conn_(std::make_unique<ClientConnection>(c)),
          host_(std::move(host)),
          attempts_(attempts) {
      // No UI given: the connection made a headless one of its own.
      static_cast<HeadlessSessionUi&>(conn_->ui()).AnswerPassword(answer);
      app_.RegisterConnection(this);
    }
    ~LoopbackSession() override {
      conn_->StopReaders();
      if (thread_.joinable()) thread_.join();
      conn_.reset();
      app_.DeregisterConnection(this);
    }
    void Run() override {
      ++*attempts_;
      ConnectLoopback(conn_->socket1(), h1_);
      ConnectLoopback(conn_->socket2(), h2_);
      for (auto* s : {&conn_->socket1(), &conn_->socket2(), &h1_, &h2_})
        s->CryptInit(transport::BLASTSOCK_CRYPT, &cipher_, nullptr);
      sim_ = std::make_unique<HostSimulator>(host_);
      thread_ = std::thread([this] { sim_->Serve(h1_, h2_); });
      conn_->RunProtocol();
    }
    ViewerOptions& options() override { return conn_->options(); }

   private:
    SessionOwner& app_;
    std::unique_ptr<ClientConnection> conn_;
    HostConfig host_;
    int* attempts_;
    transport::SessionCipher cipher_;
    transport::blastsock h1_, h2_;
    std::unique_ptr<HostSimulator> sim_;
    std::thread thread_;
  };

  zarvik::testing::ScratchDir dir;
  zarvik::testing::ScopedEnv dataDir{"ZARVIK_DATA_DIR", dir.str() + "/"};
  zarvik::testing::ScopedEnv registry{"ZARVIK_REGISTRY", dir.str() + "/registry"};
};

TEST_F(AppRetryTest, ThreeWrongPasswordsGiveUpAndRightAtTheThirdRuns) {
  for (int rightAt : {0, 3}) {
    SCOPED_TRACE(rightAt);
    platform::HeadlessEntryLoop loop;
    ViewerApp app({"ZarvikViewer"}, loop);
    int attempts = 0;
    HostConfig host;
    host.password = "right";
    host.authScheme = 2;
    app.StartConnection([&](SessionOwner& a) -> std::unique_ptr<Session> {
      ClientConnection::Config c;
      c.app = &a;
      c.keyPair = &SharedKeyPair();
      // Attempt numbers count from 1; the factory runs once ahead of each run.
      std::string answer = (attempts + 1 == rightAt) ? "right" : "wrong";
      return std::make_unique<LoopbackSession>(a, c, answer, host, &attempts);
    });
    EXPECT_EQ(attempts, 3);
    if (rightAt == 3) {
      EXPECT_EQ(app.connectionCount(), 1u);
      EXPECT_FALSE(loop.quitPosted());
    } else {
      EXPECT_EQ(app.connectionCount(), 0u);
      ASSERT_TRUE(loop.quitPosted());
      EXPECT_EQ(loop.Run(), 0);
    }
  }
}

}  // namespace
}  // namespace zarvik::protocol::testing
