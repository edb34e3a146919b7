// The sending side of one session stream.  Every message to the host is
// queued here and written by the stream's own writer thread, so no other
// thread ever waits on the network: the window thread stays free to paint,
// scroll and close while a host is slow to read or does not read at all.
//
// The bytes and their order on the stream are those the posting threads
// produced, one frame per posted message (a posted sequence writes its frames
// back to back with nothing between them), with two rules for a stream that
// backs up:
//   * pointer motion coalesces: a motion event that finds the previous one
//     still queued takes its place (the last position wins).  Button changes,
//     wheel clicks and key events are never merged, dropped or reordered;
//   * a clipboard text that finds an older one still queued replaces it (the
//     host only ever needs the latest clipboard; the older text would only
//     add to the backlog).
// Everything else waits its turn.
//
// While nothing is queued and nothing is being written, a small message is
// handed to the socket by the posting thread itself, without waiting: what
// the socket takes at once is sent as it was before there were writers (no
// hand-over to another thread on the way of a key press), and what it cannot
// take goes on from the writer thread, ahead of everything posted later.
//
// A write that fails, or that makes no progress for the stall limit because
// the host no longer takes bytes, ends the writer: the owner is told once
// with the socket's error value (WSAEWOULDBLOCK for a stall) and every later
// post is dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "zarvik/common/thread_affinity.h"
#include "zarvik/transport/blastsock.h"

namespace zarvik::protocol {

using Bytes = std::vector<uint8_t>;

// What a queued message is, for the rules above.
enum class OutKind : uint8_t {
  kMessage,
  kPointer,
  kClipboardText,
  kFileList,
};

// The writer thread's side of a posted sequence: one call sends one frame.
class FrameOut {
 public:
  virtual bool Send(const void* data, size_t length) = 0;

 protected:
  ~FrameOut() = default;
};
// Writes the frames of one sequence; false when a frame could not be sent.
using FrameProducer = std::function<bool(FrameOut& out)>;

class StreamWriter {
 public:
  // How long a write may make no progress before the host counts as gone.
  static constexpr std::chrono::milliseconds kDefaultStallLimit{60000};

  // failed(error): the first failure, on the writer thread.
  StreamWriter(transport::blastsock& socket, const char* name, std::function<void(int)> failed);
  ~StreamWriter();
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // Before the first post.
  void SetStallLimit(std::chrono::milliseconds limit) { stallLimit_ = limit; }

  // ---- Any thread; never waits on the network.  False when the writer has
  // failed or ended: the message is dropped.
  bool Post(Bytes message, OutKind kind = OutKind::kMessage);
  // A pointer event and the button mask it carries (the coalescing rule).
  bool PostPointer(uint8_t buttonMask, Bytes message);
  // Frames written back to back by the writer thread (a print job streamed
  // from its file).  done(ok) runs on the writer thread once it is over, or
  // with false when it never started because the writer ended first.
  bool PostFrames(FrameProducer producer, OutKind kind = OutKind::kMessage,
                  std::function<void(bool ok)> done = nullptr);

  // Whether a message of this kind is queued or being written.
  bool Holds(OutKind kind) const;
  // Bytes queued and not yet handed to the socket.
  size_t queuedBytes() const;
  // Pointer events merged and clipboard texts replaced under back-pressure.
  uint64_t merged() const { return merged_.load(); }
  bool failed() const { return failed_.load(); }

  // Writes what is queued, then runs then() on the writer thread and ends.
  // A writer that has failed, been stopped or never started runs then() at
  // once, on the caller's thread.  Posts after this are dropped.  A write
  // blocked on a host that does not read is ended by the socket's shutdown
  // (the owner's).
  void Finish(std::function<void()> then);
  // Ends at once: what is queued is dropped; the writer thread is joined.
  // The caller shuts the socket down first when a write may be blocked.
  void Stop();

 private:
  struct Item {
    OutKind kind = OutKind::kMessage;
    Bytes bytes;
    // The rest of a frame the posting thread began: encrypted and framed.
    bool rest = false;
    FrameProducer producer;
    std::function<void(bool)> done;
    // A pointer event whose mask equals the one before it.
    bool motion = false;
  };
  class SocketOut;

  // Caller holds lock_.
  bool AcceptingLocked() const { return !failed_ && !finishing_ && !stopped_; }
  void EnsureThreadLocked();
  void PushLocked(Item item);
  void DropQueuedClipboardLocked();
  // The posting thread sends a small message itself when nothing is queued
  // or being written; false when it must be queued instead.  Called with
  // lock_ held (unlocked and locked again inside).
  bool SendInlineLocked(std::unique_lock<std::mutex>& lock, Bytes& message, OutKind kind);
  void Run();
  bool Write(Item& item);
  void Fail(int error);
  // Writer thread, lock_ held (and released): ends the writer after a
  // failure.
  void EndAfterFailure(std::unique_lock<std::mutex>& lock);

  transport::blastsock& socket_;
  const char* name_;
  std::function<void(int)> failedHook_;
  std::chrono::milliseconds stallLimit_ = kDefaultStallLimit;

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  size_t queuedBytes_ = 0;
  // The kind of the item being written, while one is.
  std::optional<OutKind> writing_;
  bool havePointer_ = false;
  uint8_t lastMask_ = 0;
  bool finishing_ = false;
  bool stopped_ = false;
  std::function<void()> then_;
  std::atomic<bool> failed_{false};
  // A send of a posting thread failed with this error: the writer reports it.
  std::optional<int> failedInline_;
  std::atomic<uint64_t> merged_{0};
  std::thread thread_;
  // Writing to the socket belongs to the writer thread alone.
  ThreadAffinity writerThread_{"a stream writer"};
};

}  // namespace zarvik::protocol
