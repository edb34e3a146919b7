#include "zarvik/protocol/stream_writer.h"

#include <sys/socket.h>
#include <sys/time.h>

#include "zarvik/common/log.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::protocol {

class StreamWriter::SocketOut : public FrameOut {
 public:
  explicit SocketOut(transport::blastsock& socket) : socket_(socket) {}
  bool Send(const void* data, size_t length) override {
    return socket_.SendExact(data, length, true);
  }

 private:
  transport::blastsock& socket_;
};

StreamWriter::StreamWriter(transport::blastsock& socket, const char* name,
                           std::function<void(int)> failed)
    : socket_(socket), name_(name), failedHook_(std::move(failed)) {}

StreamWriter::~StreamWriter() { Stop(); }

void StreamWriter::EnsureThreadLocked() {
  // Once stopped, no thread starts again (a posting thread may come back
  // from its own send after the stop).
  if (thread_.joinable() || stopped_) return;
  thread_ = std::thread([this] { Run(); });
}

void StreamWriter::PushLocked(Item item) {
  queuedBytes_ += item.bytes.size();
  queue_.push_back(std::move(item));
  EnsureThreadLocked();
  changed_.notify_one();
}

// Small enough for the posting thread to encrypt and hand to the socket.
constexpr size_t kInlineLimit = 64 * 1024;

bool StreamWriter::SendInlineLocked(std::unique_lock<std::mutex>& lock, Bytes& message,
                                    OutKind kind) {
  if (!queue_.empty() || writing_ || failedInline_ || message.size() > kInlineLimit) return false;
  writing_ = kind;
  lock.unlock();
  Bytes rest;
  const transport::blastsock::TrySend result =
      socket_.TrySendFramed(message.data(), message.size(), &rest);
  const int error = transport::GetLastSocketError();
  lock.lock();
  writing_.reset();
  switch (result) {
    case transport::blastsock::TrySend::kSent:
      break;
    case transport::blastsock::TrySend::kPartly: {
      // The rest leads the queue: nothing posted meanwhile may overtake it.
      Item item;
      item.kind = kind;
      item.bytes = std::move(rest);
      item.rest = true;
      queuedBytes_ += item.bytes.size();
      queue_.push_front(std::move(item));
      EnsureThreadLocked();
      break;
    }
    case transport::blastsock::TrySend::kFailed:
      // The writer thread reports it (and drops whatever was posted since).
      failedInline_ = error;
      EnsureThreadLocked();
      break;
  }
  changed_.notify_one();
  return true;
}

void StreamWriter::DropQueuedClipboardLocked() {
  // Only the newest clipboard matters to the host: an older text that has not
  // gone yet is taken out, the others keep their order.
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->kind != OutKind::kClipboardText || it->rest) continue;
    queuedBytes_ -= it->bytes.size();
    queue_.erase(it);
    ++merged_;
    Log::Get().Print(2, "%s stream: a queued clipboard text gave way to a newer one\n", name_);
    return;
  }
}

bool StreamWriter::Post(Bytes message, OutKind kind) {
  std::unique_lock<std::mutex> lock(lock_);
  if (!AcceptingLocked()) return false;
  if (kind == OutKind::kClipboardText) DropQueuedClipboardLocked();
  if (SendInlineLocked(lock, message, kind)) return true;
  Item item;
  item.kind = kind;
  item.bytes = std::move(message);
  PushLocked(std::move(item));
  return true;
}

bool StreamWriter::PostPointer(uint8_t buttonMask, Bytes message) {
  std::unique_lock<std::mutex> lock(lock_);
  if (!AcceptingLocked()) return false;
  const bool motion = havePointer_ && buttonMask == lastMask_;
  havePointer_ = true;
  lastMask_ = buttonMask;
  // Everything in the queue is still unsent: a motion that finds the motion
  // before it at the tail simply moves it.
  if (motion && !queue_.empty()) {
    Item& tail = queue_.back();
    if (tail.kind == OutKind::kPointer && tail.motion && tail.bytes.size() == message.size()) {
      tail.bytes = std::move(message);
      ++merged_;
      return true;
    }
  }
  if (SendInlineLocked(lock, message, OutKind::kPointer)) return true;
  Item item;
  item.kind = OutKind::kPointer;
  item.bytes = std::move(message);
  item.motion = motion;
  PushLocked(std::move(item));
  return true;
}

bool StreamWriter::PostFrames(FrameProducer producer, OutKind kind,
                              std::function<void(bool)> done) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (AcceptingLocked()) {
      if (kind == OutKind::kClipboardText) DropQueuedClipboardLocked();
      Item item;
      item.kind = kind;
      item.producer = std::move(producer);
      item.done = std::move(done);
      PushLocked(std::move(item));
      return true;
    }
  }
  if (done) done(false);
  return false;
}

bool StreamWriter::Holds(OutKind kind) const {
  std::lock_guard<std::mutex> lock(lock_);
  if (writing_ == kind) return true;
  for (const Item& item : queue_)
    if (item.kind == kind) return true;
  return false;
}

size_t StreamWriter::queuedBytes() const {
  std::lock_guard<std::mutex> lock(lock_);
  return queuedBytes_;
}

void StreamWriter::Finish(std::function<void()> then) {
  std::unique_lock<std::mutex> lock(lock_);
  if (finishing_) return;
  finishing_ = true;
  // A writer that failed has also stopped itself (Run sets stopped_ as it
  // ends), so stopped_ must not turn the caller away: its callback would
  // then never run.
  if (!thread_.joinable() || failed_ || stopped_) {
    // Nothing will ever be written: done at once.
    lock.unlock();
    if (then) then();
    return;
  }
  then_ = std::move(then);
  changed_.notify_one();
}

void StreamWriter::Stop() {
  std::deque<Item> dropped;
  std::thread writer;
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopped_ = true;
    dropped.swap(queue_);
    queuedBytes_ = 0;
    writer = std::move(thread_);
    changed_.notify_one();
  }
  if (writer.joinable()) writer.join();
  for (Item& item : dropped)
    if (item.done) item.done(false);
}

void StreamWriter::Fail(int error) {
  if (failed_.exchange(true)) return;
  Log::Get().Print(1, "%s stream: write failed (%d: %s)\n", name_, error,
                   transport::SocketErrorText(error).c_str());
  if (failedHook_) failedHook_(error);
}

bool StreamWriter::Write(Item& item) {
  writerThread_.Check();
  SocketOut out(socket_);
  if (item.rest) return socket_.SendRest(item.bytes);
  if (!item.producer) return out.Send(item.bytes.data(), item.bytes.size());
  const bool ok = item.producer(out);
  if (item.done) item.done(ok);
  item.done = nullptr;
  return ok;
}

void StreamWriter::EndAfterFailure(std::unique_lock<std::mutex>& lock) {
  // Nothing more goes out: what is queued is dropped, and a finish waiting
  // for it is done.
  std::deque<Item> dropped;
  dropped.swap(queue_);
  queuedBytes_ = 0;
  auto then = finishing_ ? std::move(then_) : nullptr;
  then_ = nullptr;
  stopped_ = true;
  lock.unlock();
  for (Item& d : dropped)
    if (d.done) d.done(false);
  if (then) then();
}

void StreamWriter::Run() {
  writerThread_.Bind();
  // A send that makes no progress for the stall limit returns instead of
  // waiting for ever: a host that no longer reads is noticed.
  const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(stallLimit_);
  timeval tv{};
  tv.tv_sec = time_t(limit.count() / 1000000);
  tv.tv_usec = suseconds_t(limit.count() % 1000000);
  socket_.SetSockOpt(SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    // A posting thread that is sending a message itself goes first.
    changed_.wait(lock, [this] {
      return stopped_ || failedInline_ || (!writing_ && (!queue_.empty() || finishing_));
    });
    if (stopped_) break;
    if (failedInline_) {
      const int error = *failedInline_;
      failedInline_.reset();
      lock.unlock();
      Fail(error);
      lock.lock();
      EndAfterFailure(lock);
      return;
    }
    if (queue_.empty()) {
      // Finishing, and everything has gone.
      auto then = std::move(then_);
      then_ = nullptr;
      stopped_ = true;
      lock.unlock();
      if (then) then();
      return;
    }
    Item item = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= item.bytes.size();
    writing_ = item.kind;
    lock.unlock();
    const bool ok = !failed_ && Write(item);
    if (!ok && !failed_) Fail(transport::GetLastSocketError());
    lock.lock();
    writing_.reset();
    if (failed_) {
      EndAfterFailure(lock);
      return;
    }
  }
}

}  // namespace zarvik::protocol
