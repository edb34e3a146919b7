// The control stream of a session: exact reads on it, the queue its messages
// to the host go through (written by the stream's writer thread, so no
// posting thread waits on the network), the byte counters, the control loop,
// and the table of who reads each server message.  The loop runs on the
// control thread; writes are posted from any thread.
//
// Every server message has a reader.  The session's own messages (desktop
// resize, mode, title, input blocking) are read here; a feature registers a
// handler for a fixed-size message (called with the whole message once it is
// read) or a reader for a message whose rest it reads itself.  A message
// nobody handles is read to its end by its framing and dropped with a log
// line, so no host message ever ends a session because no feature reads it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zarvik/common/thread_affinity.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/protocol/session_state.h"
#include "zarvik/protocol/session_ui.h"
#include "zarvik/protocol/stream_writer.h"
#include "zarvik/session/exceptions.h"
#include "zarvik/session/session_end.h"
#include "zarvik/transport/blastsock.h"

namespace zarvik::protocol {

class ControlChannel;

// A read on one of the session's streams failed: the socket's error value
// says why (the host closed it, the network failed ...).
class StreamReadError : public WarningException {
 public:
  StreamReadError(const std::string& message, int error)
      : WarningException(message), error_(error) {}
  int error() const { return error_; }

 private:
  int error_;
};

// Why a stream that failed ended, in the words the technician is told.
EndReason StreamFailureReason(int socketError);

// How a server message on the control stream is delimited (the vocabulary
// table's framing of its type).
using Framing = wire::Framing;
struct MessageFraming {
  Framing kind = Framing::kLength;
  size_t size = 0;  // kFixed: the whole message
};
MessageFraming FramingOf(uint8_t type);

// Called with the whole message (type byte first) once it is read.
using MessageHandler = std::function<void(const Bytes& message)>;
// Called when the loop has peeked the type byte: reads the whole message,
// type byte included, through the channel.
using MessageReader = std::function<void(ControlChannel& channel, uint8_t type)>;

class ControlChannel {
 public:
  ControlChannel(transport::blastsock& socket, SessionState& state, SessionUi& ui);
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  // ---- Exact reads (control thread; the connection sequence before it).
  // Throw WarningException on failure.
  void ReadControlExact(void* buffer, size_t n);
  // Reads n bytes (if any) into buffer and terminates them: buffer holds n + 1.
  void ReadString(char* buffer, size_t n);
  // Reads n bytes to nowhere, through the network buffer a piece at a time
  // (a message too long to keep is read past, never allocated).
  void Drop(uint64_t n);

  // ---- Writes (any thread; never wait on the network).  Each posts one
  // message, written as one frame by the stream's writer.  False once the
  // stream has failed: the session's end is then already under way.
  bool WriteExact(const void* buffer, size_t n);
  bool WriteExact(const Bytes& b) { return WriteExact(b.data(), b.size()); }
  bool Post(Bytes message, OutKind kind = OutKind::kMessage);
  // Frames written back to back, nothing else between them (a print job).
  bool PostFrames(FrameProducer producer, std::function<void(bool ok)> done = nullptr,
                  OutKind kind = OutKind::kMessage);
  StreamWriter& writer() { return writer_; }

  // ---- The network buffer (control thread): holds skipped messages.
  void EnsureNetBuffer(size_t n);
  size_t netBufferSize() const { return netBuffer_.size(); }

  // ---- Counters (read by any thread).
  uint64_t received() const { return received_.load(); }
  uint64_t receivedThisSecond() const { return receivedSecond_.load(); }
  uint64_t sent() const { return sent_.load(); }
  // The one-second accounting resets the per-second count.
  uint64_t TakeReceivedThisSecond() { return receivedSecond_.exchange(0); }

  // ---- Readers.  Registered before the loop starts; the table is not
  // changed while it runs.
  // A handler of a fixed-size message, called after the session's own
  // handling of it (if any).  Several handlers of one type run in order.
  void OnMessage(uint8_t type, MessageHandler handler);
  // A reader of a message the session does not read itself.
  void ReadMessage(uint8_t type, MessageReader reader);
  bool HasReader(uint8_t type) const { return bool(readers_[type]); }
  // The session's own handling of a type (set by the connection).
  void SetCoreHandler(uint8_t type, MessageHandler handler);

  // ---- The loop (control thread).  start runs first, on the loop's thread.
  void Loop(const std::function<void()>& start);

  // Where the stream's failures go: the session's owner.  Set before any
  // thread uses the channel.
  void SetLifecycle(SessionLifecycle* life) { life_ = life; }
  // Tells the session's owner that the session must end.
  void ReportEnd(const EndReason& reason);
  SessionState& state() { return state_; }
  SessionUi& ui() { return ui_; }

 private:
  void Dispatch(uint8_t type);
  // Reads a message by its framing; the bytes go to out when given.
  void ReadByFraming(uint8_t type, Bytes* out);

  void WriteFailed(int error);
  static std::string MessageName(int type);

  transport::blastsock& socket_;
  SessionState& state_;
  SessionUi& ui_;
  SessionLifecycle* life_ = nullptr;
  StreamWriter writer_;
  // The type of the message the loop is reading (control thread).
  uint8_t current_ = 0;
  // Reading belongs to one thread: the connection sequence's, then the
  // control loop's.
  ThreadAffinity reader_{"the control stream's reader"};
  std::vector<uint8_t> netBuffer_;
  std::atomic<uint64_t> received_{0}, receivedSecond_{0}, sent_{0};
  std::array<MessageHandler, 256> core_{};
  std::array<std::vector<MessageHandler>, 256> handlers_{};
  std::array<MessageReader, 256> readers_{};
};

}  // namespace zarvik::protocol
