// Encrypted exact-length I/O over real loopback sockets.  Both ends share a
// lent cipher (mode 2) unless a test is about the key exchange itself.
#include "zarvik/transport/blastsock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "loopback_pair.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::transport {
namespace {

using testing::LoopbackPair;
using testing::Pattern;
using testing::RawRecv;

class BlastsockTest : public ::testing::Test {
 protected:
  BlastsockTest() {
    auto key = Pattern(16, 77);
    auto iv = Pattern(16, 78);
    cipher.SetKeyAndIv(key.data(), iv.data());
  }
  // Both ends encrypt with `cipher` at once.
  void Encrypt() {
    ASSERT_TRUE(pair.client.CryptInit(BLASTSOCK_CRYPT, &cipher, nullptr));
    ASSERT_TRUE(pair.server.CryptInit(BLASTSOCK_CRYPT, &cipher, nullptr));
  }
  std::vector<uint8_t> ReferenceCiphertext(const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> out(plain.size());
    cipher.Encrypt(plain.data(), out.data(), plain.size());
    return out;
  }

  SessionCipher cipher;
  LoopbackPair pair;
};

TEST_F(BlastsockTest, FramedWireBytesAreLengthThenCiphertextFromTheIvEachTime) {
  Encrypt();
  // Several messages in a row: each must start again from the IV.
  for (size_t length : {5u, 16u, 8192u, 8193u, 70000u}) {
    auto msg = Pattern(length, static_cast<uint32_t>(length));
    ASSERT_TRUE(pair.client.SendExact(msg.data(), msg.size(), true));
    auto header = RawRecv(pair.server, 4);
    EXPECT_EQ(LoadLE32(header.data()), length);
    EXPECT_EQ(RawRecv(pair.server, length), ReferenceCiphertext(msg)) << length;
  }
  // Unframed: ciphertext only.
  auto msg = Pattern(72, 5);
  ASSERT_TRUE(pair.client.SendExact(msg.data(), msg.size(), false));
  EXPECT_EQ(RawRecv(pair.server, 72), ReferenceCiphertext(msg));
}

TEST_F(BlastsockTest, EmptyMessages) {
  Encrypt();
  ASSERT_TRUE(pair.client.SendExact(nullptr, 0, false));  // sends nothing
  ASSERT_TRUE(pair.client.SendExact(nullptr, 0, true));   // sends a zero length
  uint8_t marker = 0x5A;
  ASSERT_TRUE(pair.client.Socket::SendExact(&marker, 1));
  EXPECT_EQ(RawRecv(pair.server, 5), (std::vector<uint8_t>{0, 0, 0, 0, 0x5A}));
}

TEST_F(BlastsockTest, PlainModeIgnoresFramingAndAllocatesNothing) {
  EXPECT_EQ(pair.client.cryptMode(), BLASTSOCK_NO_CRYPT);
  ASSERT_TRUE(pair.client.CryptInit(BLASTSOCK_NO_CRYPT, nullptr, nullptr));
  EXPECT_EQ(pair.client.cipher(), nullptr);
  EXPECT_FALSE(pair.client.hasWorkBuffers());
  auto msg = Pattern(10, 1);
  ASSERT_TRUE(pair.client.SendExact(msg.data(), msg.size(), true));
  EXPECT_EQ(RawRecv(pair.server, 10), msg);  // no length prefix
  ASSERT_TRUE(pair.server.Socket::SendExact(msg.data(), msg.size()));
  std::vector<uint8_t> got(10);
  ASSERT_TRUE(pair.client.RecvExact(got.data(), 10, true, true));
  EXPECT_EQ(got, msg);
  EXPECT_EQ(pair.client.recvQueueCapacity(), 0u);
}

TEST_F(BlastsockTest, LentCipherIsUsedAtOnceAndNotOwned) {
  ASSERT_TRUE(pair.client.CryptInit(BLASTSOCK_CRYPT, nullptr, nullptr));
  EXPECT_TRUE(pair.client.ownsCipher());  // made its own
  Encrypt();                              // lending replaces (and frees) it
  EXPECT_EQ(pair.client.cipher(), &cipher);
  EXPECT_FALSE(pair.client.ownsCipher());
  EXPECT_TRUE(pair.client.hasWorkBuffers());
  auto msg = Pattern(100, 3);
  ASSERT_TRUE(pair.client.SendExact(msg.data(), msg.size(), true));
  std::vector<uint8_t> got(100);
  ASSERT_TRUE(pair.server.RecvExact(got.data(), got.size(), true));
  EXPECT_EQ(got, msg);
}

TEST_F(BlastsockTest, InvalidModeFailsAndKeepsTheOldMode) {
  Encrypt();
  for (int mode : {-1, 4, 99}) {
    SetLastSocketError(0);
    EXPECT_FALSE(pair.client.CryptInit(mode, nullptr, nullptr));
    EXPECT_EQ(GetLastSocketError(), BLASTSOCK_ERROR_PARAMETER);
    EXPECT_EQ(pair.client.cryptMode(), BLASTSOCK_CRYPT);
  }
}

TEST_F(BlastsockTest, FramedPeekThenReadReturnsTheSameFirstByteOnce) {
  Encrypt();
  auto msg = Pattern(40, 9);
  ASSERT_TRUE(pair.client.SendExact(msg.data(), msg.size(), true));
  uint8_t first = 0;
  ASSERT_TRUE(pair.server.RecvExact(&first, 1, true, true));
  EXPECT_EQ(first, msg[0]);
  std::vector<uint8_t> got(40);
  ASSERT_TRUE(pair.server.RecvExact(got.data(), 40, true));
  EXPECT_EQ(got, msg);
  EXPECT_EQ(pair.server.recvQueueCapacity(), RecvQueue::kInitialCapacity);
}

TEST_F(BlastsockTest, TwoFramesReadWithOneCallAndOneFrameInPieces) {
  Encrypt();
  auto a = Pattern(30, 1);
  auto b = Pattern(50, 2);
  ASSERT_TRUE(pair.client.SendExact(a.data(), a.size(), true));
  ASSERT_TRUE(pair.client.SendExact(b.data(), b.size(), true));
  std::vector<uint8_t> got(80);
  ASSERT_TRUE(pair.server.RecvExact(got.data(), 80, true));
  auto expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(got, expected);

  ASSERT_TRUE(pair.client.SendExact(b.data(), b.size(), true));
  std::vector<uint8_t> part(20);
  ASSERT_TRUE(pair.server.RecvExact(part.data(), 20, true));
  EXPECT_EQ(part, std::vector<uint8_t>(b.begin(), b.begin() + 20));
  ASSERT_TRUE(pair.server.RecvExact(part.data(), 20, true));
  EXPECT_EQ(part, std::vector<uint8_t>(b.begin() + 20, b.begin() + 40));
}

TEST_F(BlastsockTest, FrameLargerThanTheQueueGrowsItAndKeepsOrder) {
  Encrypt();
  // 30000 of a 40000-byte frame are read, so 10000 bytes sit near the end of
  // the 50000-byte queue; a 45000-byte frame then needs 100000 and wraps.
  auto a = Pattern(40000, 1);
  auto b = Pattern(45000, 2);
  auto c = Pattern(120000, 3);
  ASSERT_TRUE(pair.client.SendExact(a.data(), a.size(), true));
  std::vector<uint8_t> got(30000);
  ASSERT_TRUE(pair.server.RecvExact(got.data(), got.size(), true));
  EXPECT_EQ(pair.server.recvQueueCapacity(), 50000u);
  ASSERT_TRUE(pair.client.SendExact(b.data(), b.size(), true));
  ASSERT_TRUE(pair.client.SendExact(c.data(), c.size(), true));
  got.resize(10000 + 45000 + 1);
  ASSERT_TRUE(pair.server.RecvExact(got.data(), got.size(), true));
  EXPECT_EQ(pair.server.recvQueueCapacity(), 200000u);  // 50000 -> 100000, then c -> 200000
  std::vector<uint8_t> expected(a.begin() + 30000, a.end());
  expected.insert(expected.end(), b.begin(), b.end());
  expected.push_back(c[0]);
  EXPECT_EQ(got, expected);
  got.resize(c.size() - 1);
  ASSERT_TRUE(pair.server.RecvExact(got.data(), got.size(), true));
  EXPECT_EQ(got, std::vector<uint8_t>(c.begin() + 1, c.end()));
}

TEST_F(BlastsockTest, UnframedMessageReadInTwoHalvesDecryptsWrongly) {
  Encrypt();
  auto msg = Pattern(64, 4);
  ASSERT_TRUE(pair.client.SendExact(msg.data(), msg.size(), false));
  std::vector<uint8_t> first(32), second(32);
  ASSERT_TRUE(pair.server.RecvExact(first.data(), 32, false));
  ASSERT_TRUE(pair.server.RecvExact(second.data(), 32, false));
  // Each read starts from the IV: the first half is right, the second is not.
  EXPECT_EQ(first, std::vector<uint8_t>(msg.begin(), msg.begin() + 32));
  EXPECT_NE(second, std::vector<uint8_t>(msg.begin() + 32, msg.end()));
  // Read in the writer's sizes, it is right.
  ASSERT_TRUE(pair.client.SendExact(msg.data(), msg.size(), false));
  std::vector<uint8_t> whole(64);
  ASSERT_TRUE(pair.server.RecvExact(whole.data(), 64, false));
  EXPECT_EQ(whole, msg);
}

TEST_F(BlastsockTest, FrameCutShortFailsAndHandsOutNothingOfIt) {
  Encrypt();
  auto msg = Pattern(100, 8);
  auto ct = ReferenceCiphertext(msg);
  uint8_t header[4];
  StoreLE32(header, 100);
  ASSERT_TRUE(pair.client.Socket::SendExact(header, 4));
  ASSERT_TRUE(pair.client.Socket::SendExact(ct.data(), 60));
  pair.client.Close();
  uint8_t byte;
  EXPECT_FALSE(pair.server.RecvExact(&byte, 1, true));
  EXPECT_FALSE(pair.server.RecvExact(&byte, 1, true));
}

// The cipher works on aligned work buffers; caller buffers at any address and
// messages longer than one receive piece must come out the same.
TEST_F(BlastsockTest, UnalignedBuffersAndLongMessagesRoundTrip) {
  Encrypt();
  const size_t sizes[] = {17, 70000, blastsock::kFrameChunk + 4099};
  for (size_t offset : {0u, 1u, 3u}) {
    for (size_t size : sizes) {
      SCOPED_TRACE(::testing::Message() << "offset " << offset << " size " << size);
      auto msg = Pattern(size, static_cast<uint32_t>(size + offset));
      std::vector<uint8_t> source(offset + size), target(offset + size);
      std::copy(msg.begin(), msg.end(), source.begin() + offset);
      std::thread sender([&] {
        EXPECT_TRUE(pair.client.SendExact(source.data() + offset, size, true));   // whole frame
        EXPECT_TRUE(pair.client.SendExact(source.data() + offset, size, false));  // unframed
        EXPECT_TRUE(pair.client.SendExact(source.data() + offset, size, true));   // via the queue
      });
      uint8_t* out = target.data() + offset;
      ASSERT_TRUE(pair.server.RecvExact(out, size, true));
      EXPECT_TRUE(std::equal(msg.begin(), msg.end(), out));
      std::fill(target.begin(), target.end(), 0);
      ASSERT_TRUE(pair.server.RecvExact(out, size, false));
      EXPECT_TRUE(std::equal(msg.begin(), msg.end(), out));
      std::fill(target.begin(), target.end(), 0);
      ASSERT_TRUE(pair.server.RecvExact(out, 1, true, true));
      ASSERT_TRUE(pair.server.RecvExact(out, size, true));
      EXPECT_TRUE(std::equal(msg.begin(), msg.end(), out));
      sender.join();
    }
  }
}

// Views hand out decrypted frame bytes in place, never past what has been
// received, and keep their order with exact reads and peeks: within a frame,
// across a read that spans frames (the queue) and for a frame longer than one
// receive piece.
TEST_F(BlastsockTest, ViewsKeepOrderWithExactReadsAndPeeks) {
  Encrypt();
  auto a = Pattern(100, 1);
  auto b = Pattern(blastsock::kFrameChunk + 5000, 2);
  auto c = Pattern(30, 3);
  std::thread sender([&] {
    EXPECT_TRUE(pair.client.SendExact(a.data(), a.size(), true));
    EXPECT_TRUE(pair.client.SendExact(b.data(), b.size(), true));
    EXPECT_TRUE(pair.client.SendExact(c.data(), c.size(), true));
  });
  const uint8_t* view = nullptr;
  size_t n = 99;
  // Asking for nothing waits for nothing.
  ASSERT_TRUE(pair.server.RecvView(&view, 0, &n));
  EXPECT_EQ(n, 0u);
  uint8_t first = 0;
  ASSERT_TRUE(pair.server.RecvExact(&first, 1, true, true));
  EXPECT_EQ(first, a[0]);
  std::vector<uint8_t> got(10);
  ASSERT_TRUE(pair.server.RecvExact(got.data(), 10, true));
  EXPECT_EQ(got, std::vector<uint8_t>(a.begin(), a.begin() + 10));
  // The rest of the frame, and not more, though more was asked for.
  ASSERT_TRUE(pair.server.RecvView(&view, 1000, &n));
  EXPECT_EQ(std::vector<uint8_t>(view, view + n), std::vector<uint8_t>(a.begin() + 10, a.end()));
  EXPECT_EQ(pair.server.QueuedBytes(), 0u);
  // A long frame is viewed in place a piece at a time, not waited for whole.
  ASSERT_TRUE(pair.server.RecvView(&view, 50, &n));
  EXPECT_EQ(std::vector<uint8_t>(view, view + n), std::vector<uint8_t>(b.begin(), b.begin() + 50));
  EXPECT_EQ(pair.server.QueuedBytes(), blastsock::kViewPiece - 50);
  // An exact read past the received piece and into the next frame: the rest
  // of the half-received frame is decrypted on from where the views stopped;
  // what the read leaves is viewed from the queue.
  got.resize(b.size() - 50 + 10);
  ASSERT_TRUE(pair.server.RecvExact(got.data(), got.size(), true));
  auto expected = std::vector<uint8_t>(b.begin() + 50, b.end());
  expected.insert(expected.end(), c.begin(), c.begin() + 10);
  EXPECT_TRUE(got == expected);
  ASSERT_TRUE(pair.server.RecvView(&view, 1000, &n));
  EXPECT_EQ(std::vector<uint8_t>(view, view + n), std::vector<uint8_t>(c.begin() + 10, c.end()));
  sender.join();
  pair.client.Close();
  EXPECT_FALSE(pair.server.RecvView(&view, 1, &n));
}

// Views alone walk frames of several pieces in any step, with peeks and
// exact reads inside a piece, and the stream comes out whole and in order.
TEST_F(BlastsockTest, ViewsAcrossPiecesOfLongFramesKeepTheStreamWhole) {
  Encrypt();
  std::vector<std::vector<uint8_t>> frames = {Pattern(3 * blastsock::kViewPiece + 7, 5),
                                              Pattern(0, 0), Pattern(blastsock::kViewPiece, 6),
                                              Pattern(33, 7)};
  std::vector<uint8_t> stream;
  for (const auto& f : frames) stream.insert(stream.end(), f.begin(), f.end());
  std::thread sender([&] {
    for (const auto& f : frames) EXPECT_TRUE(pair.client.SendExact(f.data(), f.size(), true));
  });
  std::vector<uint8_t> got;
  const size_t steps[] = {1, 4099, 65536, 200000, 16};
  for (size_t i = 0; got.size() < stream.size(); ++i) {
    if (i % 7 == 3) {
      uint8_t peeked[3] = {};
      size_t want = std::min<size_t>(3, stream.size() - got.size());
      ASSERT_TRUE(pair.server.RecvExact(peeked, want, true, true));
      ASSERT_TRUE(std::equal(peeked, peeked + want, stream.begin() + got.size()));
      ASSERT_TRUE(pair.server.RecvExact(peeked, want, true));
      got.insert(got.end(), peeked, peeked + want);
      continue;
    }
    const uint8_t* view = nullptr;
    size_t n = 0;
    ASSERT_TRUE(pair.server.RecvView(&view, steps[i % std::size(steps)], &n));
    ASSERT_GT(n, 0u);
    got.insert(got.end(), view, view + n);
  }
  sender.join();
  EXPECT_TRUE(got == stream);
  EXPECT_EQ(pair.server.QueuedBytes(), 0u);
}

TEST_F(BlastsockTest, PlainModeViewsHandOutWhatArrived) {
  auto msg = Pattern(10, 4);
  ASSERT_TRUE(pair.client.SendExact(msg.data(), msg.size(), true));  // no framing in mode 3
  std::vector<uint8_t> got;
  while (got.size() < msg.size()) {
    const uint8_t* view = nullptr;
    size_t n = 0;
    ASSERT_TRUE(pair.server.RecvView(&view, 100, &n));
    ASSERT_GT(n, 0u);
    got.insert(got.end(), view, view + n);
  }
  EXPECT_EQ(got, msg);
  pair.client.Close();
  const uint8_t* view = nullptr;
  size_t n = 0;
  EXPECT_FALSE(pair.server.RecvView(&view, 1, &n));
  EXPECT_EQ(pair.server.descriptor(), -1);
}

TEST_F(BlastsockTest, ConcurrentSendersNeverInterleaveFrames) {
  Encrypt();
  constexpr int kFrames = 300;
  auto sender = [&](uint8_t tag) {
    for (int i = 0; i < kFrames; ++i) {
      std::vector<uint8_t> frame(1 + (i * 37) % 3000, tag);
      ASSERT_TRUE(pair.client.SendExact(frame.data(), frame.size(), true));
    }
  };
  std::thread t1(sender, 0xA1), t2(sender, 0xB2);
  int seen[2] = {0, 0};
  for (int i = 0; i < 2 * kFrames; ++i) {
    uint8_t tag = 0;
    ASSERT_TRUE(pair.server.RecvExact(&tag, 1, true, true));
    int who = tag == 0xA1 ? 0 : 1;
    ASSERT_TRUE(tag == 0xA1 || tag == 0xB2);
    std::vector<uint8_t> frame(1 + (seen[who] * 37) % 3000);
    ASSERT_TRUE(pair.server.RecvExact(frame.data(), frame.size(), true));
    for (uint8_t b : frame) ASSERT_EQ(b, tag);
    ++seen[who];
  }
  t1.join();
  t2.join();
  EXPECT_EQ(seen[0], kFrames);
  EXPECT_EQ(seen[1], kFrames);
}

}  // namespace
}  // namespace zarvik::transport
