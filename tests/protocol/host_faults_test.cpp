// hostsim's misbehaving-host commands, seen from the viewer's side of the two
// streams: the test is the viewer, byte by byte, on a real blastsock pair, so
// it can watch the kernel's buffers fill, read the frames as they travel and
// tell an orderly end from a reset.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "session_fixture.h"
#include "zarvik/framebuffer/encodings.h"
#include "zarvik/framebuffer/framebuffer.h"
#include "zarvik/framebuffer/in_stream.h"
#include "zarvik/framebuffer/rectangle_decoder.h"
#include "zarvik/hostsim/host_simulator.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::protocol::testing {
namespace {

using hostsim::HostConfig;
using hostsim::HostSimulator;
using zarvik::testing::WaitUntil;

constexpr uint16_t kWidth = 32, kHeight = 16;
// A full-screen Raw update: header, one long rectangle header, the pixels.
constexpr size_t kFullUpdate = 4 + 16 + size_t(kWidth) * kHeight * 4;

bool IsError(const std::string& answer) { return answer.rfind("error: ", 0) == 0; }

// Frames of the same client messages over and over, written without
// blocking until the kernel takes no more.
class Filler {
 public:
  Filler(const transport::SessionCipher& cipher, const Bytes& messages, uint64_t perFrame)
      : perFrame_(perFrame) {
    frame_.resize(4 + messages.size());
    StoreLE32(frame_.data(), uint32_t(messages.size()));
    cipher.Encrypt(messages.data(), frame_.data() + 4, messages.size());
  }
  // True once a send would block; false when `limit` bytes went in first.
  bool FillUntilFull(int fd, uint64_t limit = 256u << 20) {
    for (uint64_t sent = 0; sent < limit;) {
      ssize_t n = ::send(fd, frame_.data() + at_, frame_.size() - at_, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ADD_FAILURE() << "send failed: errno " << errno;
        return false;
      }
      Advance(size_t(n));
      sent += uint64_t(n);
      written_ += uint64_t(n);
    }
    return false;
  }
  uint64_t written() const { return written_; }
  // Completes the frame in progress (the reader must drain for that) and
  // returns the messages written in all.
  uint64_t Finish(int fd) {
    while (at_ != 0) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 10000) != 1) {
        ADD_FAILURE() << "the stream does not drain";
        break;
      }
      ssize_t n = ::send(fd, frame_.data() + at_, frame_.size() - at_, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) Advance(size_t(n));
    }
    return frames_ * perFrame_;
  }

 private:
  void Advance(size_t n) {
    at_ += n;
    if (at_ == frame_.size()) {
      at_ = 0;
      ++frames_;
    }
  }
  Bytes frame_;
  uint64_t perFrame_;
  size_t at_ = 0;
  uint64_t frames_ = 0;
  uint64_t written_ = 0;
};

// What the kernel holds of one direction of a loopback stream: the bytes the
// receiver has not read, plus those the sender has not seen acknowledged
// (which counts bytes on their way, and some twice).  Less than was written
// means the receiver has read some.
uint64_t KernelHeld(int receiver, int sender) {
  int in = 0, out = 0;
  EXPECT_EQ(::ioctl(receiver, SIOCINQ, &in), 0);
  EXPECT_EQ(::ioctl(sender, SIOCOUTQ, &out), 0);
  return uint64_t(in) + uint64_t(out);
}

class HostFaultsTest : public ::testing::Test {
 protected:
  HostFaultsTest() { cipher.CreateSessionKey(); }

  // Connects, serves, and plays the viewer's handshake and first full
  // update; the host's desktop is still, in Raw.
  void Start() {
    ConnectLoopback(viewer1, host1);
    ConnectLoopback(viewer2, host2);
    for (blastsock* s : {&viewer1, &viewer2, &host1, &host2})
      ASSERT_TRUE(s->CryptInit(transport::BLASTSOCK_CRYPT, &cipher, nullptr));
    HostConfig config;
    config.authScheme = 1;
    config.width = kWidth;
    config.height = kHeight;
    config.still = true;
    config.forcedEncoding = fb::kEncodingRaw;
    host = std::make_unique<HostSimulator>(config);
    hostThread = std::thread([this] {
      host->Serve(host1, host2);
      served = true;
    });
    Recv(viewer1, 12);
    std::string version = "QFP 3.8\n";
    version.resize(12, '\0');
    Send(viewer1, Bytes(version.begin(), version.end()));
    ASSERT_EQ(LoadBE32(Recv(viewer1, 4).data()), 1u);
    Send(viewer1, {1, 0, 0, 0});
    const Bytes init = Recv(viewer1, 31);
    Recv(viewer1, LoadBE32(init.data() + 20));
    ExpectFullUpdate();
  }
  void TearDown() override {
    viewer1.Close();
    viewer2.Close();
    if (hostThread.joinable()) hostThread.join();
  }

  Bytes Recv(blastsock& s, size_t n) {
    Bytes b(n);
    EXPECT_TRUE(s.RecvExact(b.data(), n, true)) << "viewer expected " << n << " bytes";
    return b;
  }
  void Send(blastsock& s, const Bytes& b) { ASSERT_TRUE(s.SendExact(b.data(), b.size(), true)); }
  // Asks for a full update and checks it arrives whole.
  void ExpectFullUpdate() {
    Send(viewer1, BuildFramebufferUpdateRequest(false, 0, 0, kWidth, kHeight));
    const Bytes update = Recv(viewer2, kFullUpdate);
    EXPECT_EQ(Bytes(update.begin(), update.begin() + 4), (Bytes{0, 0, 0, 1}));
  }
  // The next frame on the stream as it travels: read past the socket's
  // buffers, so those must be empty.
  Bytes RawFrame(blastsock& s) {
    EXPECT_EQ(s.ReadAheadBytes() + s.QueuedBytes(), 0u);
    uint8_t head[4];
    if (::recv(s.descriptor(), head, 4, MSG_WAITALL) != 4) return {};
    Bytes frame(LoadLE32(head));
    if (!frame.empty() &&
        ::recv(s.descriptor(), frame.data(), frame.size(), MSG_WAITALL) != ssize_t(frame.size()))
      return {};
    cipher.Decrypt(frame.data(), frame.data(), frame.size());
    return frame;
  }
  // The stream's end as the viewer sees it: the socket error of the failed
  // read (WSAEDISCON for an orderly end).
  int EndOf(blastsock& s) {
    uint8_t b;
    EXPECT_FALSE(s.RecvExact(&b, 1, true)) << "the stream goes on";
    return transport::GetLastSocketError();
  }

  transport::SessionCipher cipher;
  blastsock viewer1, viewer2, host1, host2;
  std::unique_ptr<HostSimulator> host;
  std::thread hostThread;
  std::atomic<bool> served{false};
};

// Clipboard text of 65528 bytes, which the host reads and drops: one message
// per 64 KiB frame.
Bytes ControlFiller() {
  Bytes m(65536, 'q');
  m[0] = 6;
  m[1] = m[2] = m[3] = 0;
  StoreBE32(m.data() + 4, 65536 - 8);
  return m;
}

// 8192 key events per 64 KiB frame.
Bytes KeyEvents(size_t n) {
  Bytes m;
  for (size_t i = 0; i < n; ++i) m.insert(m.end(), {4, 1, 0, 0, 0, 0, 0, 0x41});
  return m;
}

struct ReadCase {
  const char* stop;
  const char* resume;
  bool control, update;  // the streams the host stops reading
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.stop; }

class ReadingFaultTest : public HostFaultsTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadingFaultTest, StoppedStreamsBackUpAndDrainWhenResumed) {
  const ReadCase& c = GetParam();
  Start();
  const bool frozen = std::string(c.stop) == "freeze";
  Filler control(cipher, ControlFiller(), 1), update(cipher, KeyEvents(8192), 8192);
  ASSERT_EQ(host->Command(c.stop), "ok");

  if (c.control) {
    ASSERT_TRUE(control.FillUntilFull(viewer1.descriptor()));
    EXPECT_GE(KernelHeld(host1.descriptor(), viewer1.descriptor()), control.written())
        << "the host read the viewer's filler";
    EXPECT_EQ(host->stats().lastClientType, 3);
  } else {
    ExpectFullUpdate();  // requests are answered, on the update stream too
  }
  if (c.update) {
    ASSERT_TRUE(update.FillUntilFull(viewer2.descriptor()));
    EXPECT_GE(KernelHeld(host2.descriptor(), viewer2.descriptor()), update.written())
        << "the host read the viewer's key events";
    EXPECT_EQ(host->stats().keyEvents, 0u);
  } else {
    Send(viewer2, KeyEvents(1));
    EXPECT_TRUE(WaitUntil([&] { return host->stats().keyEvents == 1; }));
  }
  if (!frozen) {
    // Not reading is not being silent.
    EXPECT_EQ(host->Command("bell"), "ok");
    EXPECT_EQ(Recv(viewer1, 1), Bytes{2});
  }

  ASSERT_EQ(host->Command(c.resume), "ok");
  if (c.control) {
    const uint64_t requests = host->stats().requests;
    EXPECT_GT(control.Finish(viewer1.descriptor()), 0u);
    ExpectFullUpdate();
    EXPECT_EQ(host->stats().requests, requests + 1);
  }
  if (c.update) {
    const uint64_t keys = update.Finish(viewer2.descriptor());
    EXPECT_GT(keys, 0u);
    EXPECT_TRUE(WaitUntil([&] { return host->stats().keyEvents == keys; }))
        << host->stats().keyEvents << " of " << keys;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ReadingFaultTest,
    ::testing::Values(ReadCase{"stop-reading control", "resume-reading control", true, false},
                      ReadCase{"stop-reading update", "resume-reading update", false, true},
                      ReadCase{"stop-reading both", "resume-reading both", true, true},
                      ReadCase{"freeze", "thaw", true, true}),
    [](const auto& testInfo) {
      std::string name = testInfo.param.stop;
      std::replace(name.begin(), name.end(), '-', '_');
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

struct CloseCase {
  const char* line;
  bool control, update;  // the streams that end
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.line; }

class CloseTest : public HostFaultsTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, TheClosedStreamEndsInOrderAndTheOtherGoesOn) {
  const CloseCase& c = GetParam();
  Start();
  ASSERT_EQ(host->Command(c.line), "ok");
  if (c.control) {
    EXPECT_EQ(EndOf(viewer1), transport::WSAEDISCON);
    EXPECT_TRUE(IsError(host->Command("bell")));
  } else {
    EXPECT_EQ(host->Command("bell"), "ok");
    EXPECT_EQ(Recv(viewer1, 1), Bytes{2});
  }
  if (c.update) {
    EXPECT_EQ(EndOf(viewer2), transport::WSAEDISCON);
    EXPECT_TRUE(IsError(host->Command("rawupdate 00000000")));
  } else {
    EXPECT_EQ(host->Command("rawupdate 00000000"), "ok");
    EXPECT_EQ(Recv(viewer2, 4), (Bytes{0, 0, 0, 0}));
    Send(viewer2, KeyEvents(1));
    EXPECT_TRUE(WaitUntil([&] { return host->stats().keyEvents == 1; }));
  }
  // The session lasts while a stream does.
  if (c.control && c.update) {
    EXPECT_TRUE(WaitUntil([&] { return served.load(); }));
  } else {
    EXPECT_FALSE(served);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, CloseTest,
                         ::testing::Values(CloseCase{"close control", true, false},
                                           CloseCase{"close update", false, true},
                                           CloseCase{"close both", true, true}),
                         [](const auto& testInfo) {
                           return std::string(testInfo.param.control ? "Control" : "") +
                                  (testInfo.param.update ? "Update" : "");
                         });

TEST_F(HostFaultsTest, ResetEndsBothStreamsWithAResetAndTheSession) {
  Start();
  ASSERT_EQ(host->Command("reset"), "ok");
  EXPECT_EQ(EndOf(viewer1), transport::WSAECONNRESET);
  EXPECT_EQ(EndOf(viewer2), transport::WSAECONNRESET);
  ASSERT_TRUE(WaitUntil([&] { return served.load(); }));
  EXPECT_EQ(host->Command("reset"), "error: no session");
  EXPECT_EQ(host->Command("close both"), "error: no session");
}

TEST_F(HostFaultsTest, StallControlLeavesHalfAClipboardMessageAndUpdatesGoOn) {
  Start();
  ASSERT_EQ(host->Command("stall-control"), "ok");
  Bytes half = {3, 0, 0, 0, 0, 0, 0, 100};
  half.resize(54, 'z');
  EXPECT_EQ(RawFrame(viewer1), half);
  EXPECT_EQ(host->Command("stall-control"), "error: already stalled");
  EXPECT_EQ(host->Command("bell"), "error: the control stream is stalled");
  // An information request is read and not answered; the update asked for
  // after it comes, so the host has dealt with the request by then.
  Send(viewer1, {16, 0, 0, 0, 0, 0, 0, 0});
  ExpectFullUpdate();
  pollfd p{viewer1.descriptor(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "more came on the stalled control stream";
}

struct FramingCase {
  const char* line;
  std::vector<size_t> frames;  // the sizes of the frames the message travels in
  Bytes head;                  // the first bytes, then `fill` ...
  uint8_t fill;
  size_t repeat;  // ... or `head` this many times over
};

TEST_F(HostFaultsTest, SkippedMessagesTravelInTheirFramesAndTheSessionGoesOn) {
  Start();
  constexpr size_t MiB = 1 << 20;
  const Bytes flood = {20, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0};
  const FramingCase cases[] = {
      {"skip 3", {8, MiB, MiB, MiB}, {42, 0, 0, 0, 0, 0x30, 0, 0}, 0x01, 1},
      {"skip 0 17", {8}, {17, 0, 0, 0, 0, 0, 0, 0}, 0x01, 1},
      {"skip 1 255", {8, MiB}, {255, 0, 0, 0, 0, 0x10, 0, 0}, 0x01, 1},
      {"flood 70000 20", {65536 * 12, (70000 - 65536) * 12}, flood, 0, 70000},
      {"flood 1 42", {12}, {42, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0}, 0, 1},
  };
  for (const FramingCase& c : cases) {
    ASSERT_EQ(host->Command(c.line), "ok") << c.line;
    Bytes got;
    std::vector<size_t> sizes;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      Bytes frame = RawFrame(viewer1);
      sizes.push_back(frame.size());
      got.insert(got.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(sizes, c.frames) << c.line;
    Bytes want;
    for (size_t i = 0; i < c.repeat; ++i) want.insert(want.end(), c.head.begin(), c.head.end());
    want.resize(got.size(), c.fill);
    EXPECT_TRUE(got == want) << c.line;
    // Nothing else came inside the message; the session goes on.
    ASSERT_EQ(host->Command("bell"), "ok");
    EXPECT_EQ(RawFrame(viewer1), Bytes{2}) << c.line;
  }
  ExpectFullUpdate();
}

TEST_F(HostFaultsTest, ProcessListLongHasTheLongPathFirst) {
  Start();
  ASSERT_EQ(host->Command("process-list-long 300"), "ok");
  const std::string first = "C:\\" + std::string(297, 'x');
  const std::string second = "C:\\Windows\\explorer.exe";
  const Bytes want = ByteWriter()
                         .U8(19)
                         .U8(0)
                         .U8(0)
                         .U8(0)
                         .BE32(4 + 300 + 4 + 4 + 23 + 4 + 4)
                         .BE32(300)
                         .Bytes(first.data(), first.size())
                         .BE32(1000)
                         .BE32(23)
                         .Bytes(second.data(), second.size())
                         .BE32(1200)
                         .BE32(0)
                         .Take();
  EXPECT_EQ(Recv(viewer1, want.size()), want);
}

TEST_F(HostFaultsTest, BadRectIsRefusedByTheViewersDecoder) {
  Start();
  ASSERT_EQ(host->Command("bad-rect"), "ok");
  EXPECT_EQ(Recv(viewer2, 4), (Bytes{0, 0, 0, 1}));
  const fb::RectHeader header = fb::RectHeader::Parse(Recv(viewer2, 16).data(), true);
  EXPECT_EQ(header.encoding, fb::kEncodingTight);
  EXPECT_EQ(header.width, 16);
  EXPECT_EQ(header.height, 16);
  // What a decoder that took the rectangle would go on to read: zeros, which
  // it could take for an empty body.
  Bytes body = Recv(viewer2, 1);
  body.resize(4096, 0);
  fb::Framebuffer framebuffer;
  framebuffer.CreateLocalFramebuffer(kWidth, kHeight);
  fb::RectangleDecoder decoder(framebuffer);
  decoder.SetPixelFormat(fb::PixelFormat::TrueColour32());
  fb::MemoryInStream in(body);
  EXPECT_THROW(decoder.DecodeRectangle(header, in), fb::DecodeError);
}

TEST_F(HostFaultsTest, BadFaultCommandsAreAnsweredWithAnErrorAndSendNothing) {
  Start();
  for (const char* line : {"stop-reading",
                           "stop-reading sideways",
                           "resume-reading all",
                           "freeze now",
                           "thaw 1",
                           "close",
                           "close all",
                           "reset now",
                           "stall-control x",
                           "bad-rect 5",
                           "skip",
                           "skip 4096",
                           "skip 1 3",
                           "skip 1 16",
                           "skip 1 41",
                           "skip 1 256",
                           "skip x",
                           "flood 10",
                           "flood 10 2",
                           "flood 100000001 42",
                           "process-list-long",
                           "process-list-long 0",
                           "process-list-long 16777217"}) {
    EXPECT_TRUE(IsError(host->Command(line))) << '"' << line << '"';
  }
  ASSERT_EQ(host->Command("bell"), "ok");
  EXPECT_EQ(RawFrame(viewer1), Bytes{2});
}

// The viewer goes away in the middle of a fault: the command ends with an
// error and the session ends, whatever state the host was left in.
struct LeaveCase {
  const char* line;
  bool blocks;  // the command is still sending when the viewer goes
};

void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.line; }

class ViewerLeavesTest : public HostFaultsTest, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(ViewerLeavesTest, TheSessionEnds) {
  const LeaveCase& c = GetParam();
  Start();
  std::future<std::string> answer;
  if (c.blocks) {
    answer = std::async(std::launch::async, [&] { return host->Command(c.line); });
    pollfd p{viewer1.descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "nothing was sent";
  } else {
    ASSERT_EQ(host->Command(c.line), "ok");
  }
  viewer1.Close();
  viewer2.Close();
  if (c.blocks) {
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(IsError(answer.get()));
  }
  EXPECT_TRUE(WaitUntil([&] { return served.load(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ViewerLeavesTest,
    ::testing::Values(LeaveCase{"skip 512", true}, LeaveCase{"flood 50000000 42", true},
                      LeaveCase{"stop-reading both", false}, LeaveCase{"freeze", false},
                      LeaveCase{"close control", false}, LeaveCase{"stall-control", false}),
    [](const auto& testInfo) { return "Case" + std::to_string(testInfo.index); });

}  // namespace
}  // namespace zarvik::protocol::testing
