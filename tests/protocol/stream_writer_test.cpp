#include "zarvik/protocol/stream_writer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zarvik/common/byte_order.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/relaysim/listen_socket.h"
#include "zarvik/testing/wait.h"
#include "zarvik/transport/blastsock.h"
#include "zarvik/transport/session_cipher.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::protocol {
namespace {

using transport::blastsock;
using zarvik::testing::WaitUntil;

// Bigger than everything the two socket buffers hold together (both are made
// small below): a writer sending it stays inside that send until the peer
// reads.
constexpr size_t kBlockerSize = 4u << 20;

// One writer on a real loopback pair.  The writer's end is keyed, the peer's
// end is left plain and reads the bytes as they are on the wire: each frame's
// length, then its ciphertext, decrypted here.  So the test sees the frame
// boundaries themselves, not just the byte stream.
class StreamWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cipher.CreateSessionKey();
    ASSERT_TRUE(relaysim::ConnectLoopbackPair(viewer, peer));
    ASSERT_TRUE(viewer.CryptInit(transport::BLASTSOCK_CRYPT, &cipher, nullptr));
    const int small = 64 * 1024;
    ASSERT_TRUE(viewer.SetSockOpt(SOL_SOCKET, SO_SNDBUF, &small, sizeof small));
    ASSERT_TRUE(peer.SetSockOpt(SOL_SOCKET, SO_RCVBUF, &small, sizeof small));
    // A broken writer that never sends fails the read instead of hanging it.
    timeval tv{20, 0};
    ASSERT_TRUE(peer.SetSockOpt(SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv));
  }
  void TearDown() override {
    // A writer may still be inside a send to a peer that stopped reading.
    viewer.Shutdown();
    writer.Stop();
  }

  // The next frame on the wire, decrypted; empty (and a failure) when none came.
  Bytes NextFrame() {
    uint8_t head[4];
    if (!peer.RecvExact(head, 4, false)) {
      ADD_FAILURE() << "no frame came";
      return {};
    }
    const uint32_t length = LoadLE32(head);
    // No test sends more than a few MiB in one frame: a larger length is a
    // stream out of step.
    if (length > (64u << 20)) {
      ADD_FAILURE() << "frame length " << length;
      return {};
    }
    Bytes wire(length), plain(length);
    if (!peer.RecvExact(wire.data(), length, false)) {
      ADD_FAILURE() << "frame of " << length << " bytes cut short";
      return {};
    }
    cipher.Decrypt(wire.data(), plain.data(), length);
    return plain;
  }

  // Posts a message too big for the socket buffers and waits until the writer
  // has taken it off the queue: from then on it is blocked in that send for
  // as long as the peer does not read, and everything posted stays queued.
  void BlockWriter(OutKind kind = OutKind::kFileList) {
    ASSERT_TRUE(writer.Post(Bytes(kBlockerSize, 0xEE), kind));
    ASSERT_TRUE(WaitUntil([&] { return writer.queuedBytes() == 0 && writer.Holds(kind); }));
  }
  void ExpectBlocker() {
    const Bytes frame = NextFrame();
    EXPECT_EQ(frame.size(), kBlockerSize);
    EXPECT_TRUE(frame.empty() || frame.front() == 0xEE);
  }

  void OnFailed(int error) {
    std::lock_guard<std::mutex> lock(failuresLock);
    failures.push_back(error);
  }
  std::vector<int> Failures() {
    std::lock_guard<std::mutex> lock(failuresLock);
    return failures;
  }

  transport::SessionCipher cipher;
  blastsock viewer, peer;
  std::mutex failuresLock;
  std::vector<int> failures;
  StreamWriter writer{viewer, "test", [this](int error) { OnFailed(error); }};
};

// A tagged message: [thread][sequence BE16][part][length BE16][filler].  The
// length inside lets the reader tell one message from two in one frame.
Bytes Tagged(uint8_t thread, uint16_t sequence, uint8_t part, size_t length) {
  ByteWriter w;
  w.U8(thread).BE16(sequence).U8(part).BE16(uint16_t(length));
  w.Zeros(length - w.size());
  return w.Take();
}

// Several threads post at once, each a mix of plain messages, pointer events
// and three-frame sequences.  Each thread's messages arrive in its order,
// one frame each, and a sequence's frames arrive with nothing between them.
// Finish then writes out what is left and ends the writer.
TEST_F(StreamWriterTest, PostsFromSeveralThreadsKeepEachThreadsOrderOneFrameEach) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 150;
  constexpr int kParts = 3;
  std::atomic<int> sequencesDone{0}, sequencesOk{0};
  std::latch go(kThreads);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      go.arrive_and_wait();
      for (int i = 0; i < kPerThread; ++i) {
        const auto thread = uint8_t(t), part = uint8_t(0);
        const auto seq = uint16_t(i);
        bool posted = false;
        switch (i % 3) {
          case 0:
            posted = writer.Post(Tagged(thread, seq, part, 6 + (i * 37) % 500));
            break;
          case 1:
            // Pointer events come from thread 0 only, each with a mask other
            // than the one before it: button changes, which never merge, so
            // every one of them must arrive.
            posted = t == 0 ? writer.PostPointer(uint8_t((i / 3) % 2), Tagged(thread, seq, part, 6))
                            : writer.Post(Tagged(thread, seq, part, 9));
            break;
          default:
            posted = writer.PostFrames(
                [=](FrameOut& out) {
                  for (int p = 0; p < kParts; ++p) {
                    const Bytes frame = Tagged(thread, seq, uint8_t(p + 1), 8 + 100 * p);
                    if (!out.Send(frame.data(), frame.size())) return false;
                  }
                  return true;
                },
                OutKind::kMessage,
                [&](bool ok) {
                  if (ok) ++sequencesOk;
                  ++sequencesDone;
                });
            break;
        }
        EXPECT_TRUE(posted);
      }
    });
  }

  // Read in a function of its own, so the posters are joined even when a
  // check ends the reading early.
  int next[kThreads] = {};
  auto readAll = [&] {
    for (int messages = 0; messages < kThreads * kPerThread && !HasFailure(); ++messages) {
      const Bytes frame = NextFrame();
      ASSERT_GE(frame.size(), 6u);
      ASSERT_EQ(LoadBE16(frame.data() + 4), frame.size()) << "not one message in the frame";
      const int t = frame[0], seq = LoadBE16(frame.data() + 1), part = frame[3];
      ASSERT_LT(t, kThreads);
      EXPECT_EQ(seq, next[t]) << "thread " << t;
      if (part != 0) {
        // The first frame of a sequence: the others follow at once.
        ASSERT_EQ(part, 1);
        for (int p = 2; p <= kParts; ++p) {
          const Bytes more = NextFrame();
          ASSERT_EQ(more.size(), size_t(8 + 100 * (p - 1)));
          EXPECT_EQ(more[0], t);
          EXPECT_EQ(LoadBE16(more.data() + 1), seq);
          EXPECT_EQ(more[3], p);
        }
      }
      next[t] = seq + 1;
    }
  };
  readAll();
  for (std::thread& p : posters) p.join();
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(writer.merged(), 0u);
  ASSERT_TRUE(WaitUntil([&] { return sequencesDone == kThreads * (kPerThread / 3); }));
  EXPECT_EQ(sequencesOk.load(), sequencesDone.load());

  // Finish writes the rest, then runs its callback on the writer thread.
  ASSERT_TRUE(writer.Post(Tagged(9, 1, 0, 6)));
  std::atomic<bool> finished{false};
  std::thread::id finishedOn;
  writer.Finish([&] {
    finishedOn = std::this_thread::get_id();
    finished = true;
  });
  EXPECT_EQ(NextFrame(), Tagged(9, 1, 0, 6));
  ASSERT_TRUE(WaitUntil([&] { return finished.load(); }));
  EXPECT_NE(finishedOn, std::this_thread::get_id());
  EXPECT_FALSE(writer.Post(Tagged(9, 2, 0, 6)));
  EXPECT_TRUE(Failures().empty());
}

// ---------------------------------------------------------- back-pressure

struct Step {
  Bytes bytes;
  OutKind kind = OutKind::kMessage;
  int mask = -1;  // a pointer event's button mask; -1: posted with Post
};
Step Pointer(uint8_t mask, int x, int y) {
  return {BuildPointerEvent(mask, x, y), OutKind::kPointer, mask};
}
Step Key(uint32_t keysym) { return {BuildKeyEvent(true, 0, keysym)}; }
Step Clipboard(const std::string& text) {
  return {BuildClientCutText(text), OutKind::kClipboardText};
}
Step Other(uint8_t id) { return {Bytes{99, id}}; }

struct BackedUpCase {
  const char* name;
  std::vector<Step> posted;
  std::vector<Step> arrive;
  uint64_t merged;
};

// While the writer is stuck in a send the steps queue up behind it; then the
// peer reads and sees what the rules left of them.  Each case starts with a
// pointer event of mask 0 that has already gone, so a first event of mask 0
// is a motion.
TEST_F(StreamWriterTest, BackedUpStreamCoalescesOnlyMotionAndOlderClipboards) {
  const BackedUpCase cases[] = {
      {"motions: the last position wins",
       {Pointer(0, 1, 1), Pointer(0, 2, 2), Pointer(0, 3, 3)},
       {Pointer(0, 3, 3)},
       2},
      {"a button change keeps the position it was posted with",
       {Pointer(0, 1, 1), Pointer(1, 2, 2), Pointer(1, 3, 3), Pointer(1, 4, 4), Pointer(0, 5, 5),
        Pointer(0, 6, 6)},
       {Pointer(0, 1, 1), Pointer(1, 2, 2), Pointer(1, 4, 4), Pointer(0, 5, 5), Pointer(0, 6, 6)},
       1},
      {"no motion merges across a key",
       {Pointer(0, 1, 1), Key(0x61), Pointer(0, 2, 2), Pointer(0, 3, 3)},
       {Pointer(0, 1, 1), Key(0x61), Pointer(0, 3, 3)},
       1},
      {"wheel clicks arrive whole",
       {Pointer(0, 7, 7), Pointer(8, 7, 7), Pointer(0, 7, 7), Pointer(8, 7, 7), Pointer(0, 7, 7),
        Pointer(16, 7, 7), Pointer(0, 7, 7)},
       {Pointer(0, 7, 7), Pointer(8, 7, 7), Pointer(0, 7, 7), Pointer(8, 7, 7), Pointer(0, 7, 7),
        Pointer(16, 7, 7), Pointer(0, 7, 7)},
       0},
      {"a newer clipboard replaces the unsent one, the rest keep their order",
       {Other(2), Clipboard("older"), Key(0x62), Pointer(0, 1, 1), Clipboard("newer"),
        Pointer(0, 2, 2), Other(1)},
       {Other(2), Key(0x62), Pointer(0, 1, 1), Clipboard("newer"), Pointer(0, 2, 2), Other(1)},
       1},
      {"plain messages are never merged",
       {Other(1), Other(1), Key(0x63), Key(0x63)},
       {Other(1), Other(1), Key(0x63), Key(0x63)},
       0},
  };
  for (const BackedUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writer.PostPointer(0, BuildPointerEvent(0, 0, 0)));
    EXPECT_EQ(NextFrame(), BuildPointerEvent(0, 0, 0));
    BlockWriter();
    const uint64_t mergedBefore = writer.merged();
    for (const Step& s : c.posted) {
      ASSERT_TRUE(s.mask >= 0 ? writer.PostPointer(uint8_t(s.mask), s.bytes)
                              : writer.Post(s.bytes, s.kind));
    }
    EXPECT_EQ(writer.merged() - mergedBefore, c.merged);
    ExpectBlocker();
    for (const Step& s : c.arrive) EXPECT_EQ(NextFrame(), s.bytes);
    // Nothing more came before this.
    ASSERT_TRUE(writer.Post(Other(0xFF).bytes));
    EXPECT_EQ(NextFrame(), Other(0xFF).bytes);
    // Out of step, every later read would wait for frames that never come.
    if (HasFailure()) return;
  }
  EXPECT_TRUE(Failures().empty());
}

// A text whose send has begun is the host's already: a newer one waits
// behind it rather than cutting it off.
TEST_F(StreamWriterTest, ClipboardBeingWrittenIsNotReplaced) {
  BlockWriter(OutKind::kClipboardText);
  ASSERT_TRUE(writer.Post(Clipboard("newer").bytes, OutKind::kClipboardText));
  EXPECT_EQ(writer.merged(), 0u);
  ExpectBlocker();
  EXPECT_EQ(NextFrame(), Clipboard("newer").bytes);
  ASSERT_TRUE(WaitUntil([&] { return !writer.Holds(OutKind::kClipboardText); }));
}

// The poster never waits for the network: with the writer stuck in a send,
// every post returns at once and its bytes wait in the queue; all of them
// arrive in order once the peer reads.
TEST_F(StreamWriterTest, PostsReturnWhileTheWriterIsBlocked) {
  BlockWriter();
  constexpr int kPosts = 2000;
  constexpr size_t kSize = 1000;
  // A post that waited for the network would hang here for good.  So that
  // such a writer fails the test instead, a watchdog ends the stream under
  // it (socket shut down, writer stopped) should the posts not be over
  // after a deadline far beyond what they take.
  std::mutex lock;
  std::condition_variable over;
  bool posted = false, fired = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> l(lock);
    if (over.wait_for(l, std::chrono::seconds(30), [&] { return posted; })) return;
    fired = true;
    l.unlock();
    viewer.Shutdown();
    writer.Stop();
  });
  int accepted = 0;
  while (accepted < kPosts && writer.Post(Tagged(0, uint16_t(accepted), 0, kSize))) ++accepted;
  {
    std::lock_guard<std::mutex> l(lock);
    posted = true;
  }
  over.notify_one();
  watchdog.join();
  ASSERT_FALSE(fired) << "a post waited on the network";
  ASSERT_EQ(accepted, kPosts);
  // All posted while the writer was still inside the first send.
  EXPECT_TRUE(writer.Holds(OutKind::kFileList));
  EXPECT_EQ(writer.queuedBytes(), kPosts * kSize);
  EXPECT_TRUE(writer.Holds(OutKind::kMessage));
  ExpectBlocker();
  for (int i = 0; i < kPosts && !HasFailure(); ++i)
    EXPECT_EQ(NextFrame(), Tagged(0, uint16_t(i), 0, kSize));
  ASSERT_TRUE(WaitUntil([&] { return !writer.Holds(OutKind::kMessage); }));
  EXPECT_EQ(writer.queuedBytes(), 0u);
}

// ---------------------------------------------------------------- failure

// The peer goes away while the writer is stuck in a send: the owner hears of
// it once, with the socket's error; what was queued is dropped (a sequence's
// done gets false, its frames are never produced) and the writer takes
// nothing more.
TEST_F(StreamWriterTest, PeerClosingFailsTheWriterOnce) {
  BlockWriter();
  std::atomic<bool> produced{false};
  std::atomic<int> doneCalls{0}, doneOk{0};
  ASSERT_TRUE(writer.PostFrames(
      [&](FrameOut&) {
        produced = true;
        return true;
      },
      OutKind::kMessage,
      [&](bool ok) {
        ++doneCalls;
        if (ok) ++doneOk;
      }));
  ASSERT_TRUE(writer.Post(Other(1).bytes));
  ASSERT_TRUE(writer.PostPointer(0, BuildPointerEvent(0, 1, 1)));
  // Closed with unread bytes: the peer answers with a reset.
  peer.Close();
  ASSERT_TRUE(WaitUntil([&] { return !Failures().empty(); }));
  EXPECT_TRUE(writer.failed());
  ASSERT_TRUE(WaitUntil([&] { return doneCalls.load() == 1; }));
  EXPECT_EQ(doneOk.load(), 0);
  EXPECT_FALSE(produced.load());

  EXPECT_FALSE(writer.Post(Other(2).bytes));
  EXPECT_FALSE(writer.PostPointer(0, BuildPointerEvent(0, 2, 2)));
  EXPECT_FALSE(writer.Post(Clipboard("x").bytes, OutKind::kClipboardText));
  int lateDone = -1;  // set before PostFrames returns: the writer has ended
  EXPECT_FALSE(writer.PostFrames([](FrameOut&) { return true; }, OutKind::kMessage,
                                 [&](bool ok) { lateDone = ok; }));
  EXPECT_EQ(lateDone, 0);
  bool finished = false;
  writer.Finish([&] { finished = true; });
  EXPECT_TRUE(finished);  // at once, on this thread

  writer.Stop();
  EXPECT_EQ(Failures(), std::vector<int>{transport::WSAECONNRESET});
  EXPECT_EQ(doneCalls.load(), 1);
}

// A writer that never sent anything has nothing to finish: the callback
// runs at once and the writer takes no more posts.
TEST_F(StreamWriterTest, FinishOnANeverStartedWriterRunsAtOnce) {
  bool finished = false;
  writer.Finish([&] { finished = true; });
  EXPECT_TRUE(finished);
  EXPECT_FALSE(writer.Post(Other(1).bytes));
  int lateDone = -1;
  EXPECT_FALSE(writer.PostFrames([](FrameOut&) { return true; }, OutKind::kMessage,
                                 [&](bool ok) { lateDone = ok; }));
  EXPECT_EQ(lateDone, 0);
  EXPECT_TRUE(Failures().empty());
}

// The owner ends a writer that is stuck on a host that does not read: it
// shuts the socket down, and Stop returns once the writer thread is out of
// its send and gone, which by then has reported the failed send.
TEST_F(StreamWriterTest, StopJoinsAWriterBlockedInASendOnceTheSocketIsShutDown) {
  BlockWriter();
  std::atomic<int> doneCalls{0}, doneOk{0};
  ASSERT_TRUE(writer.PostFrames([](FrameOut&) { return true; }, OutKind::kMessage,
                                [&](bool ok) {
                                  ++doneCalls;
                                  if (ok) ++doneOk;
                                }));
  viewer.Shutdown();
  writer.Stop();
  EXPECT_EQ(Failures(), std::vector<int>{transport::WSAECONNRESET});
  EXPECT_EQ(doneCalls.load(), 1);
  EXPECT_EQ(doneOk.load(), 0);
  EXPECT_FALSE(writer.Post(Other(1).bytes));
}

// A host that takes no bytes for the stall limit counts as gone: the owner
// is told with WSAEWOULDBLOCK.  This waits for the real limit, kept short.
TEST_F(StreamWriterTest, StallLimitEndsAWriterWhosePeerNeverReads) {
  writer.SetStallLimit(std::chrono::milliseconds(300));
  ASSERT_TRUE(writer.Post(Bytes(kBlockerSize, 0xEE)));
  ASSERT_TRUE(WaitUntil([&] { return !Failures().empty(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(writer.failed());
  EXPECT_FALSE(writer.Post(Other(1).bytes));
  writer.Stop();
  EXPECT_EQ(Failures(), std::vector<int>{transport::WSAEWOULDBLOCK});
}

}  // namespace
}  // namespace zarvik::protocol
