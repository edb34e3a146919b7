// Framed receiving whatever lengths the peer announces.  A frame is taken a
// piece at a time, so a socket holds a few pieces (and what one call asks
// for) whatever the frame's length; every mix of peeks, exact reads and views
// keeps the stream exact; and a reader that gives up on the socket never
// closes the descriptor under a thread that is sending on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "loopback_pair.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/transport/aes_cfb.h"
#include "zarvik/transport/blastsock.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::transport {
namespace {

using testing::LoopbackPair;
using testing::Pattern;

constexpr size_t kPiece = blastsock::kViewPiece;
constexpr size_t kMiB = size_t(1) << 20;

// Byte `i` of the stream a test's peer sends: made at any position without
// holding the stream, and unlike its neighbours, so a byte out of place shows.
uint8_t StreamByte(uint64_t i) {
  const uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull;
  return uint8_t((x ^ (x >> 29)) >> 24);
}

void FillStream(uint8_t* out, size_t n, uint64_t offset) {
  for (size_t i = 0; i < n; ++i) out[i] = StreamByte(offset + i);
}

// The first of n bytes that differs from the stream at `offset`; n if none.
size_t Mismatch(const uint8_t* got, size_t n, uint64_t offset) {
  for (size_t i = 0; i < n; ++i) {
    if (got[i] != StreamByte(offset + i)) return i;
  }
  return n;
}

// A frame as a peer's blastsock puts it on the wire, sent without ever being
// held: the 4-byte length, then the body encrypted from the IV and sent a
// chunk at a time.  Body byte i is StreamByte(offset + i); only the first
// `sent` bytes of the body go out.
bool SendFrameInChunks(Socket& peer, const SessionCipher& cipher, uint32_t length, uint64_t offset,
                       uint64_t sent) {
  uint8_t header[4];
  StoreLE32(header, length);
  if (!peer.SendExact(header, sizeof header)) return false;
  AesCfb encryptor(AesCfb::Direction::kEncrypt);
  encryptor.SetKey(cipher.key(), cipher.iv());
  std::vector<uint8_t> plain(kMiB), wire(kMiB);
  for (uint64_t done = 0; done < sent;) {
    const size_t n = size_t(std::min<uint64_t>(plain.size(), sent - done));
    FillStream(plain.data(), n, offset + done);
    encryptor.Process(plain.data(), wire.data(), n);
    if (!peer.SendExact(wire.data(), n)) return false;
    done += n;
  }
  return true;
}

// The process's peak resident set (VmHWM) in bytes; 0 when unknown.
size_t PeakRss() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return size_t(std::stoull(line.substr(6))) * 1024;
  }
  return 0;
}

// Starts the peak afresh from what is resident now (where the kernel allows).
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// What a socket may hold on its receiving side after calls of at most
// `longest` bytes: a peek or a read past its frame gathers up to that length
// plus one piece in the queue, which grows by doubling; besides it there are
// the piece, the ciphertext piece and the read-ahead.
size_t ReceiveBound(size_t longest) { return 2 * (longest + kPiece) + 4 * kPiece; }

enum class Op { kPeek, kRead, kView };

struct Step {
  Op op;
  size_t size;
};

// One call at *position of the stream, every byte it hands out checked;
// reads and views move *position on.  In mode 3 framing and peeks are
// ignored, so there a peek reads.
::testing::AssertionResult Take(blastsock& s, Step step, uint8_t* buffer, uint64_t* position) {
  const bool plain = s.cryptMode() == BLASTSOCK_NO_CRYPT;
  const uint8_t* got = buffer;
  size_t n = step.size;
  if (step.op == Op::kView) {
    if (!s.RecvView(&got, step.size, &n)) {
      return ::testing::AssertionFailure() << "view of " << step.size << " at " << *position
                                           << " failed, error " << GetLastSocketError();
    }
    if (n == 0 || n > step.size) {
      return ::testing::AssertionFailure()
             << "view of " << step.size << " at " << *position << " handed out " << n;
    }
  } else if (!s.RecvExact(buffer, step.size, true, step.op == Op::kPeek)) {
    return ::testing::AssertionFailure()
           << (step.op == Op::kPeek ? "peek" : "read") << " of " << step.size << " at " << *position
           << " failed, error " << GetLastSocketError();
  }
  if (size_t at = Mismatch(got, n, *position); at != n) {
    return ::testing::AssertionFailure() << "call of " << step.size << " at " << *position
                                         << " differs from the stream at byte " << at;
  }
  if (step.op != Op::kPeek || plain) *position += n;
  return ::testing::AssertionSuccess();
}

class BlastsockReceiveTest : public ::testing::Test {
 protected:
  BlastsockReceiveTest() {
    auto key = Pattern(16, 31);
    auto iv = Pattern(16, 32);
    cipher.SetKeyAndIv(key.data(), iv.data());
  }
  // Both ends of `pair` encrypt with `cipher`.
  void Encrypt(LoopbackPair& pair) {
    ASSERT_TRUE(pair.client.CryptInit(BLASTSOCK_CRYPT, &cipher, nullptr));
    ASSERT_TRUE(pair.server.CryptInit(BLASTSOCK_CRYPT, &cipher, nullptr));
  }

  SessionCipher cipher;
};

// A frame far longer than any piece, read through every kind of call: peeks
// of one byte and of more than a piece, reads inside a piece, reads of whole
// pieces and of several receive steps straight into the buffer, views, and at
// the end calls that reach into the short frames after it.  Every byte is
// checked, and neither the socket nor the process grows with the frame.
TEST_F(BlastsockReceiveTest, FrameOf200MiBIsReadInPiecesThroughEveryKindOfCall) {
  LoopbackPair pair;
  ASSERT_NO_FATAL_FAILURE(Encrypt(pair));
  constexpr uint32_t kFrame = 200u << 20;
  const uint32_t tail[] = {0, 5, 70000};
  const uint64_t total = uint64_t(kFrame) + 5 + 70000;
  const Step cycle[] = {
      {Op::kPeek, 1},
      {Op::kRead, 1},
      {Op::kRead, 4},
      {Op::kPeek, 1},
      {Op::kRead, 4093},
      {Op::kRead, 65536 + 7},
      {Op::kPeek, kPiece + 1000},
      {Op::kRead, kPiece + 1001},
      {Op::kView, 100000},
      {Op::kRead, 17},
      {Op::kRead, blastsock::kFrameChunk + 5},
      {Op::kView, 3 * kPiece},
      {Op::kRead, 2 * blastsock::kFrameChunk + 3},
      {Op::kPeek, 3},
      {Op::kRead, kPiece},
  };
  size_t longest = 0;
  for (const Step& s : cycle) longest = std::max(longest, s.size);
  std::vector<uint8_t> buffer(longest);

  ResetPeakRss();
  const size_t rssBefore = PeakRss();
  std::thread peer([&] {
    uint64_t offset = 0;
    EXPECT_TRUE(SendFrameInChunks(pair.client, cipher, kFrame, offset, kFrame));
    offset += kFrame;
    for (uint32_t n : tail) {
      EXPECT_TRUE(SendFrameInChunks(pair.client, cipher, n, offset, n));
      offset += n;
    }
  });
  uint64_t position = 0;
  size_t held = 0;
  for (size_t i = 0; position < total; ++i) {
    Step step = cycle[i % std::size(cycle)];
    step.size = size_t(std::min<uint64_t>(step.size, total - position));
    EXPECT_TRUE(Take(pair.server, step, buffer.data(), &position));
    if (::testing::Test::HasFailure()) break;
    held = std::max(held, pair.server.receiveBufferBytes());
  }
  if (::testing::Test::HasFailure()) pair.server.Shutdown();  // frees a blocked peer
  peer.join();
  const size_t rssAfter = PeakRss();
  EXPECT_EQ(position, total);
  EXPECT_EQ(pair.server.QueuedBytes(), 0u);
  EXPECT_LE(held, ReceiveBound(longest));
  if (rssBefore > 0 && rssAfter > 0) {
    EXPECT_LT(rssAfter - rssBefore, kFrame / 8)
        << "peak resident set grew by " << (rssAfter - rssBefore) / kMiB << " MiB";
  }
}

// The longest length a frame can announce is taken as any other: what has
// come of the frame is handed out piece by piece, and a call that needs more
// than the peer sent fails when the stream ends.
TEST_F(BlastsockReceiveTest, LongestAnnouncedFrameIsHandedOutAsItArrives) {
  struct Case {
    const char* name;
    std::vector<Step> cycle;
  };
  const Case cases[] = {
      {"views", {{Op::kView, kMiB}}},
      {"peeks and exact reads",
       {{Op::kPeek, 1},
        {Op::kRead, 1000},
        {Op::kRead, kPiece},
        {Op::kPeek, kPiece + 3},
        {Op::kRead, 3 * kPiece + 5},
        {Op::kView, 9000}}},
  };
  constexpr uint64_t kSent = 12 * kPiece;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair fresh;
    ASSERT_NO_FATAL_FAILURE(Encrypt(fresh));
    std::thread peer([&] {
      EXPECT_TRUE(SendFrameInChunks(fresh.client, cipher, 0xFFFFFFFFu, 0, kSent));
      ::shutdown(fresh.client.descriptor(), SHUT_WR);
    });
    // A read shorter than a piece waits for the whole piece, so the checked
    // calls stop a piece short of what was sent.
    std::vector<uint8_t> buffer(4 * kPiece);
    uint64_t position = 0;
    size_t longest = 0;
    size_t held = 0;
    for (size_t i = 0; position < kSent - kPiece; ++i) {
      Step step = c.cycle[i % c.cycle.size()];
      step.size = size_t(std::min<uint64_t>(step.size, kSent - kPiece - position));
      longest = std::max(longest, step.size);
      const auto taken = Take(fresh.server, step, buffer.data(), &position);
      EXPECT_TRUE(taken);
      if (!taken) break;
      held = std::max(held, fresh.server.receiveBufferBytes());
    }
    SetLastSocketError(0);
    EXPECT_FALSE(fresh.server.RecvExact(buffer.data(), kSent - position + 1, true));
    EXPECT_EQ(GetLastSocketError(), WSAEDISCON);
    EXPECT_EQ(fresh.server.descriptor(), -1);
    EXPECT_LE(held, ReceiveBound(longest));
    peer.join();
  }
}

// Peeks, exact reads and views in a pseudo-random order and of every size,
// into buffers at every alignment, over frames of many shapes, against the
// stream the peer sent.
TEST_F(BlastsockReceiveTest, AnyMixOfCallsKeepsTheStreamExact) {
  struct Case {
    const char* name;
    bool encrypted;
    std::vector<uint32_t> frames;
    uint32_t seed;
  };
  std::vector<uint32_t> small;
  std::mt19937 sizes(7);
  for (int i = 0; i < 600; ++i) small.push_back(i % 7 == 3 ? 0 : sizes() % 300);
  const uint32_t piece = uint32_t(kPiece);
  const std::vector<uint32_t> aroundPiece = {piece - 1, piece,      piece + 1, 0,  2 * piece + 5,
                                             1,         15,         16,        17, 3 * piece,
                                             0,         piece - 16, piece + 16};
  const std::vector<uint32_t> longAndShort = {3 << 20 | 3, 0, 0, 7, 1 << 20, 40000, 2 * piece, 1};
  const Case cases[] = {
      {"many short frames", true, small, 1},
      {"frames about a piece long", true, aroundPiece, 2},
      {"long frames among short ones", true, longAndShort, 3},
      {"long frames among short ones, other order of calls", true, longAndShort, 4},
      {"plain stream (mode 3)", false, longAndShort, 5},
  };
  constexpr size_t kLongest = 3 * kMiB / 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair fresh;
    if (c.encrypted) {
      ASSERT_NO_FATAL_FAILURE(Encrypt(fresh));
    }
    uint64_t total = 0;
    for (uint32_t n : c.frames) total += n;
    std::thread peer([&] {
      std::vector<uint8_t> frame;
      uint64_t offset = 0;
      for (uint32_t n : c.frames) {
        frame.resize(n);
        FillStream(frame.data(), n, offset);
        EXPECT_TRUE(fresh.client.SendExact(frame.data(), n, true));
        offset += n;
      }
    });
    std::mt19937 rng(c.seed);
    std::vector<uint8_t> buffer(kLongest + 16);
    uint64_t position = 0;
    size_t held = 0;
    while (position < total && !::testing::Test::HasFailure()) {
      size_t size = 0;
      switch (rng() % 5) {
        case 0:
          size = 1 + rng() % 16;
          break;
        case 1:
          size = 1 + rng() % 4096;
          break;
        case 2:
          size = 1 + rng() % 70000;
          break;
        case 3:
          size = kPiece - 3 + rng() % 7;
          break;
        default:
          size = 1 + rng() % kLongest;
          break;
      }
      size = size_t(std::min<uint64_t>(size, total - position));
      uint8_t* at = buffer.data() + rng() % 16;
      const unsigned kind = rng() % 100;
      if (kind < 15) {
        // The message loops' way: a peek at the type byte, then the message
        // (in mode 3 the peek has read the byte already).
        EXPECT_TRUE(Take(fresh.server, {Op::kPeek, 1}, at, &position));
        size = size_t(std::min<uint64_t>(size, total - position));
        if (size > 0) {
          EXPECT_TRUE(Take(fresh.server, {Op::kRead, size}, at, &position));
        }
      } else {
        const Op op = kind < 35 ? Op::kPeek : kind < 70 ? Op::kRead : Op::kView;
        EXPECT_TRUE(Take(fresh.server, {op, size}, at, &position));
      }
      held = std::max(held, fresh.server.receiveBufferBytes());
    }
    if (::testing::Test::HasFailure()) fresh.server.Shutdown();
    peer.join();
    EXPECT_EQ(position, total);
    EXPECT_EQ(fresh.server.QueuedBytes(), 0u);
    EXPECT_LE(held, ReceiveBound(kLongest));
  }
}

// A reader that gives up on the socket while another thread is blocked in
// SendExact on it: the descriptor is shut down, so the sender fails at once,
// but its number stays that socket's until the owner closes it; no file
// opened meanwhile can take it.
TEST_F(BlastsockReceiveTest, ReaderGivingUpNeverClosesTheDescriptorUnderTheSender) {
  struct Case {
    const char* name;
    bool encrypted;
    bool view;
    bool cutFrame;  // the peer's last frame announces 4 GiB - 1 and stops after 1000 bytes
  };
  const Case cases[] = {
      {"framed read at the stream's end", true, false, false},
      {"view at the stream's end", true, true, false},
      {"framed read in a frame of 4 GiB - 1 cut short", true, false, true},
      {"view in a frame of 4 GiB - 1 cut short", true, true, true},
      {"plain read", false, false, false},
      {"plain view", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair fresh;
    if (c.encrypted) {
      ASSERT_NO_FATAL_FAILURE(Encrypt(fresh));
    }
    // Small buffers, so the peer that never reads stops the sender soon.
    const int small = 64 * 1024;
    ASSERT_TRUE(fresh.server.SetSockOpt(SOL_SOCKET, SO_SNDBUF, &small, sizeof small));
    ASSERT_TRUE(fresh.client.SetSockOpt(SOL_SOCKET, SO_RCVBUF, &small, sizeof small));
    const int fd = fresh.server.descriptor();
    struct stat before {};
    ASSERT_EQ(::fstat(fd, &before), 0);

    std::vector<uint8_t> message(8 * kMiB, 0x42);
    bool sent = true;
    int flagsAfter = -1;
    struct stat after {};
    std::thread sender([&] {
      sent = fresh.server.SendExact(message.data(), message.size(), true);
      // The sender's own look at its descriptor number once its call failed.
      flagsAfter = ::fcntl(fd, F_GETFD);
      ::fstat(fd, &after);
    });
    // Once its first bytes reach the peer the sender is in SendExact's send
    // loop, and with 8 MiB against buffers of 64 KiB it can only leave it by
    // failing.
    pollfd arrived{fresh.client.descriptor(), POLLIN, 0};
    EXPECT_EQ(::poll(&arrived, 1, 10000), 1);
    if (c.cutFrame) {
      EXPECT_TRUE(SendFrameInChunks(fresh.client, cipher, 0xFFFFFFFFu, 0, 1000));
    }
    ::shutdown(fresh.client.descriptor(), SHUT_WR);

    uint8_t byte = 0;
    if (c.view) {
      const uint8_t* data = nullptr;
      size_t n = 0;
      int views = 0;
      while (views < 100 && fresh.server.RecvView(&data, kMiB, &n)) ++views;
      EXPECT_EQ(views, 0);
    } else {
      EXPECT_FALSE(fresh.server.RecvExact(&byte, 1, true));
    }
    EXPECT_EQ(fresh.server.descriptor(), -1);
    // Files opened now take the lowest free numbers: were the descriptor
    // closed, one of them would take its number before any higher one.
    std::vector<int> probes;
    for (int probe = -1; probe < fd;) {
      probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (probe < 0) break;
      probes.push_back(probe);
    }
    EXPECT_TRUE(std::find(probes.begin(), probes.end(), fd) == probes.end())
        << "descriptor " << fd << " was given to a file while the sender held it";
    for (int probe : probes) ::close(probe);

    sender.join();
    EXPECT_FALSE(sent);
    EXPECT_NE(flagsAfter, -1) << "the sender's descriptor was closed under it";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_dev, before.st_dev);
    // The owner's Close is what closes it.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    fresh.server.Close();
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  }
}

}  // namespace
}  // namespace zarvik::transport
