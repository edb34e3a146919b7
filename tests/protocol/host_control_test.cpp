// hostsim's command lines: each command sends its server message while a
// real viewer session runs, and the viewer receives exactly those bytes.  A
// tap between the viewer's sockets and the host's decrypts what the host
// sends (the session's streams share one known cipher here).
#include "zarvik/hostsim/host_control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "session_fixture.h"
#include "zarvik/encoders/test_images.h"
#include "zarvik/framebuffer/encodings.h"
#include "zarvik/hostsim/host_simulator.h"
#include "zarvik/hostsim/replay.h"
#include "zarvik/platform/messages.h"
#include "zarvik/testing/wait.h"

namespace zarvik::protocol::testing {
namespace {

using hostsim::HostConfig;
using hostsim::HostControl;
using hostsim::HostSimulator;
using zarvik::testing::WaitUntil;

// Passes the bytes of one stream both ways and keeps the plaintext of every
// frame going to the viewer.
class StreamTap {
 public:
  StreamTap(blastsock& viewer, blastsock& host, const transport::SessionCipher& cipher)
      : cipher_(cipher) {
    EXPECT_TRUE(relaysim::ConnectLoopbackPair(viewer, viewerSide_));
    EXPECT_TRUE(relaysim::ConnectLoopbackPair(hostSide_, host));
    EXPECT_EQ(::pipe(wake_), 0);
    thread_ = std::thread([this] { Pump(); });
  }
  ~StreamTap() {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  // The plaintext that reached the viewer, from byte `from` on, once at
  // least n bytes are there (fewer after the timeout).
  Bytes Received(size_t from, size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return plain_.size() >= from + n; });
    size_t end = std::min(plain_.size(), from + n);
    return Bytes(plain_.begin() + long(std::min(from, end)), plain_.begin() + long(end));
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return plain_.size();
  }

 private:
  void Pump() {
    const int v = viewerSide_.descriptor(), h = hostSide_.descriptor();
    uint8_t buffer[65536];
    for (;;) {
      pollfd fds[3] = {{v, POLLIN, 0}, {h, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) continue;
      if (fds[2].revents) return;
      for (int i = 0; i < 2; ++i) {
        if (!fds[i].revents) continue;
        ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        const int to = i == 0 ? h : v;
        if (n <= 0) {
          ::shutdown(to, SHUT_WR);
          if (i == 0) {
            ::shutdown(v, SHUT_RD);
          } else {
            ::shutdown(h, SHUT_RD);
          }
          return;
        }
        // Recorded before it is passed on: the record is never behind what
        // the viewer has seen.
        if (i == 1) Parse(buffer, size_t(n));
        for (ssize_t done = 0; done < n;) {
          ssize_t w = ::send(to, buffer + done, size_t(n - done), MSG_NOSIGNAL);
          if (w <= 0) {
            // One side has gone: the other must see the end too, or its
            // reader waits for ever.
            ::shutdown(v, SHUT_RDWR);
            ::shutdown(h, SHUT_RDWR);
            return;
          }
          done += w;
        }
      }
    }
  }
  // Frames: a 32-bit little-endian length, then that many encrypted bytes,
  // each frame enciphered from the start.
  void Parse(const uint8_t* data, size_t n) {
    wire_.insert(wire_.end(), data, data + n);
    size_t at = 0;
    while (wire_.size() - at >= 4 && wire_.size() - at - 4 >= LoadLE32(&wire_[at])) {
      const uint32_t length = LoadLE32(&wire_[at]);
      Bytes plain(length);
      cipher_.Decrypt(&wire_[at + 4], plain.data(), length);
      at += 4 + length;
      std::lock_guard<std::mutex> lock(mutex_);
      plain_.insert(plain_.end(), plain.begin(), plain.end());
      changed_.notify_all();
    }
    wire_.erase(wire_.begin(), wire_.begin() + long(at));
  }

  const transport::SessionCipher& cipher_;
  blastsock viewerSide_, hostSide_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  Bytes wire_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Bytes plain_;
};

// A line-protocol client of the control port.
class ControlClient {
 public:
  explicit ControlClient(uint16_t port) {
    EXPECT_TRUE(sock_.Create() && sock_.Connect("127.0.0.1", port));
  }
  std::string Ask(const std::string& line) {
    std::string out = line + "\n";
    EXPECT_TRUE(sock_.SendExact(out.data(), out.size()));
    std::string answer;
    char c = 0;
    while (sock_.RecvExact(&c, 1) && c != '\n') answer += c;
    return answer;
  }

 private:
  transport::Socket sock_;
};

class HostControlTest : public ::testing::Test {
 protected:
  HostControlTest() { cipher.CreateSessionKey(); }
  void Start(HostConfig config) {
    ClientConnection::Config cc;
    cc.ui = &ui;
    cc.keyPair = &SharedKeyPair();
    session = std::make_unique<ClientConnection>(cc);
    tap1 = std::make_unique<StreamTap>(session->socket1(), host1, cipher);
    tap2 = std::make_unique<StreamTap>(session->socket2(), host2, cipher);
    for (blastsock* s : {&session->socket1(), &session->socket2(), &host1, &host2})
      ASSERT_TRUE(s->CryptInit(transport::BLASTSOCK_CRYPT, &cipher, nullptr));
    config.authScheme = 1;
    host = std::make_unique<HostSimulator>(std::move(config));
    control.Attach(host.get());
    hostThread = std::thread([this] { host->Serve(host1, host2); });
    session->options().colourCount = 0;  // the host's 32-bit format
    AskForUpdatesByHand(*session);
    session->RunProtocol();
    ASSERT_TRUE(WaitForUpdates(*session, 1));
  }
  void TearDown() override {
    control.Stop();
    session.reset();  // the viewer goes; the host's session ends
    if (hostThread.joinable()) hostThread.join();
    control.Attach(nullptr);
    tap1.reset();
    tap2.reset();
  }

  zarvik::testing::ScratchDir dir;
  zarvik::testing::ScopedEnv dataDir{"ZARVIK_DATA_DIR", dir.str() + "/"};
  zarvik::testing::ScopedEnv registry{"ZARVIK_REGISTRY", dir.str() + "/registry"};
  zarvik::testing::RecordingTarget frame, view;
  HeadlessSessionUi ui{&frame, &view};
  transport::SessionCipher cipher;
  blastsock host1, host2;
  std::unique_ptr<StreamTap> tap1, tap2;
  std::unique_ptr<ClientConnection> session;
  std::unique_ptr<HostSimulator> host;
  HostControl control;
  std::thread hostThread;
};

struct Case {
  const char* line;
  char stream;  // 'C' control, 'U' update
  Bytes bytes;
};

TEST_F(HostControlTest, EachCommandReachesTheViewerByteForByte) {
  HostConfig hc;
  hc.width = 64;
  hc.height = 40;
  hc.still = true;  // no updates of its own between the commands
  hc.name = "CTRL";
  Start(hc);
  const uint16_t port = control.Listen(0);
  ASSERT_NE(port, 0);
  ControlClient client(port);

  // Messages the viewer reads in the message loops come first, those on the
  // update stream before the ones that make the viewer ask for a full update
  // (a new desktop size, input unblocked, mode); the ones a session feature reads (chat,
  // information, process list) and the result box (which closes the session)
  // at the end.
  const Case cases[] = {
      {"bell", 'C', {2}},
      {"clipboard hello world",
       'C',
       {3, 0, 0, 0, 0, 0, 0, 11, 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
      {"clipboard", 'C', {3, 0, 0, 0, 0, 0, 0, 0}},
      {"monitors 3", 'C', {40, 3, 0, 0}},
      {"blocked on", 'C', {14, 1}},
      {"title driver", 'C', {7, 1}},
      {"title gdi", 'C', {7, 0}},
      {"cursor 1 32512", 'C', {39, 1, 0, 0, 0x00, 0x7F, 0, 0}},
      {"raw 0b 00 00 00 00 00 00 00", 'C', {11, 0, 0, 0, 0, 0, 0, 0}},
      {"rawupdate 00000000", 'U', {0, 0, 0, 0}},
      {"desksize 72x44", 'U', {0, 0,  0,    1,    0,    0,    0,  0, 0, 72,
                               0, 44, 0xFF, 0xFF, 0xFF, 0x21, 32, 0, 0, 0}},
      {"resize 80x50", 'C', {4, 0,   0, 0,  80, 0, 50, 0, 32, 24, 0, 1, 255, 0, 255,
                             0, 255, 0, 16, 8,  0, 0,  0, 0,  4,  0, 0, 0,   0}},
      {"blocked off", 'C', {14, 0}},
      {"mode 2 1 513 0", 'C', {5, 2, 1, 0, 2, 1, 0, 0}},
      {"chat hi there", 'C', {15, 0, 0, 0, 0, 0, 0, 8, 'h', 'i', ' ', 't', 'h', 'e', 'r', 'e'}},
      {"chat-open", 'C', {15, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"chat-close", 'C', {15, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE}},
      {"chat-ended", 'C', {15, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFD}},
      {"info A^B", 'C', {16, 0, 0, 0, 0, 0, 0, 3, 'A', '^', 'B'}},
      {"process-list a.exe b", 'C', {19,  0,   0,   0,   0,    0,    0, 26,   0,    0, 0, 5,
                                     'a', '.', 'e', 'x', 'e',  0,    0, 0x03, 0xE8, 0, 0, 0,
                                     1,   'b', 0,   0,   0x03, 0xEC, 0, 0,    0,    0}},
      {"result 11", 'C', {26, 11}},
  };
  for (const Case& c : cases) {
    StreamTap& tap = c.stream == 'C' ? *tap1 : *tap2;
    const size_t mark = tap.size();
    EXPECT_EQ(client.Ask(c.line), "ok") << c.line;
    EXPECT_EQ(tap.Received(mark, c.bytes.size()), c.bytes) << c.line;
  }
}

TEST_F(HostControlTest, BadCommandsAreAnsweredWithAnErrorAndSendNothing) {
  HostConfig hc;
  hc.still = true;
  Start(hc);
  const size_t before = tap1->size();
  for (const char* line :
       {"", "nonsense", "monitors", "monitors 300", "blocked maybe", "title vga", "cursor 1",
        "resize 0x10", "resize 10", "raw", "raw 0", "raw zz", "result", "mode 1 2 3"}) {
    EXPECT_EQ(control.Execute(line).rfind("error: ", 0), 0u) << '"' << line << '"';
  }
  // The commands that work after them are the first bytes the viewer gets.
  EXPECT_EQ(control.Execute("bell"), "ok");
  EXPECT_EQ(control.Execute("monitors 1"), "ok");
  EXPECT_EQ(tap1->Received(before, 5), (Bytes{2, 40, 1, 0, 0}));
}

TEST_F(HostControlTest, CommandsBetweenSessionsAreRefused) {
  HostControl idle;
  EXPECT_EQ(idle.Execute("bell"), "error: no session");
  HostSimulator notServing(HostConfig{});
  idle.Attach(&notServing);
  EXPECT_EQ(idle.Execute("bell"), "error: no session");
  idle.Attach(nullptr);
}

// The standard-input form: lines on one descriptor, answers on another.
TEST_F(HostControlTest, StreamFormAnswersEachLine) {
  HostConfig hc;
  hc.still = true;
  Start(hc);
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  std::mutex outLock;
  control.ServeStream(in[0], out[1], &outLock);
  const size_t mark = tap1->size();
  const std::string lines = "bell\nmonitors 2\r\nfoo\n";
  ASSERT_EQ(::write(in[1], lines.data(), lines.size()), ssize_t(lines.size()));
  std::string answers;
  char c;
  while (std::count(answers.begin(), answers.end(), '\n') < 3 && ::read(out[0], &c, 1) == 1)
    answers += c;
  EXPECT_EQ(answers, "ok\nok\nerror: unknown command foo\n");
  EXPECT_EQ(tap1->Received(mark, 5), (Bytes{2, 40, 2, 0, 0}));
  control.Stop();
  for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

// A stalled host: the update stream stops inside a large rectangle in the
// session's encoding (Raw here); the viewer has the header and half the
// rest, nothing more comes on that stream, and the control stream goes on.
TEST_F(HostControlTest, StallStopsTheUpdateStreamInsideARawRectangle) {
  HostConfig hc;
  hc.width = 200;
  hc.height = 100;
  hc.still = true;
  hc.forcedEncoding = 0;
  Start(hc);
  const size_t mark = tap2->size();
  EXPECT_EQ(control.Execute("stall"), "ok");
  const size_t half = 4 + (16 + 200 * 100 * 4) / 2;
  Bytes got = tap2->Received(mark, half);
  ASSERT_EQ(got.size(), half);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 20),
            (Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0, 200, 0, 100, 0, 0, 0, 0, 32, 0, 0, 0}));
  EXPECT_EQ(control.Execute("stall"), "error: already stalled");
  // Requests get no answer now.
  const uint64_t sent = host->stats().updatesSent;
  session->SendAppropriateFramebufferUpdateRequest();
  EXPECT_TRUE(WaitUntil([&] { return host->stats().requests >= 2; }));
  EXPECT_EQ(host->stats().updatesSent, sent);
  EXPECT_EQ(tap2->size(), mark + got.size());
  const size_t controlMark = tap1->size();
  EXPECT_EQ(control.Execute("bell"), "ok");
  EXPECT_EQ(tap1->Received(controlMark, 1), Bytes{2});
}

// Every message the viewer sends, with the time since the session started.
TEST_F(HostControlTest, TimestampedRecordListsEveryClientMessage) {
  HostConfig hc;
  hc.width = 64;
  hc.height = 40;
  hc.still = true;
  hc.recordLogPath = (dir / "record.txt").string();
  Start(hc);
  session->SendAppropriateFramebufferUpdateRequest();
  ASSERT_TRUE(WaitUntil([&] { return host->stats().requests >= 2; }));
  std::ifstream in(hc.recordLogPath);
  std::vector<std::string> types;
  std::string fullRequest;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    long ms = -1;
    char stream = 0;
    std::string type, hex;
    ASSERT_TRUE(fields >> ms >> stream >> type >> hex) << line;
    EXPECT_GE(ms, 0);
    EXPECT_TRUE(stream == 'C' || stream == 'U') << line;
    types.push_back(std::string(1, stream) + type);
    if (type == "3" && fullRequest.empty()) fullRequest = hex;
  }
  // The handshake, pixel format, encodings, the first (full) request,
  // message 40 and the incremental request, in order.
  ASSERT_GE(types.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 2),
            (std::vector<std::string>{"Cversion", "Cclientinit"}));
  EXPECT_NE(std::find(types.begin(), types.end(), "C0"), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), "C2"), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), "C40"), types.end());
  EXPECT_EQ(std::count(types.begin(), types.end(), "C3"), 2);
  EXPECT_EQ(fullRequest, "03000000000000400028");  // full: 0, 0, 64 x 40
}

// The replaying host sends the warm-up pass and then its frames in a cycle;
// every frame decodes after any other, exactly.
class ReplayTest : public HostControlTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ReplayTest, FramesDecodeExactlyInACycleAfterTheWarmUp) {
  const int w = 160, h = 96;
  const std::vector<enc::Image> images = {enc::MakeDesktopImage(w, h), enc::MakePhotoImage(w, h),
                                          HostSimulator::Desktop(w, h, 5)};
  HostConfig hc;
  hc.width = w;
  hc.height = h;
  hc.replay =
      hostsim::ReplaySequence::Encode(images, GetParam(), fb::PixelFormat::TrueColour32(), true);
  Start(hc);
  // Updates 0-2 are the warm-up pass, 3-5 and 6-8 the frames twice.
  for (uint64_t n = 0; n < 9; ++n) {
    if (n > 0) {
      session->SendAppropriateFramebufferUpdateRequest();
      ASSERT_TRUE(WaitForUpdates(*session, n + 1)) << n;
    }
    EXPECT_EQ(session->framebuffer().Snapshot(), images[n % 3].pixels) << "update " << n;
  }
  EXPECT_EQ(host->stats().lastEncoding, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Encodings, ReplayTest,
                         ::testing::Values(fb::kEncodingRaw, fb::kEncodingZlib, fb::kEncodingTight,
                                           fb::kEncodingZRLE),
                         [](const auto& testInfo) {
                           return "Encoding" + std::to_string(testInfo.param);
                         });

}  // namespace
}  // namespace zarvik::protocol::testing
