#include "zarvik/protocol/control_channel.h"

#include <cerrno>
#include <new>

#include "zarvik/common/byte_order.h"
#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/platform/messages.h"
#include "zarvik/protocol/limits.h"
#include "zarvik/session/exceptions.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::protocol {

using transport::GetLastSocketError;

namespace {

constexpr const char* kReadFailed = "ReadExact: Socket error while reading.";
// Chat codes travel in the length field; real texts are far shorter.
constexpr uint32_t kFirstChatCode = 0xFFFFFFF0u;
// A process-list entry's path is at most this long.
constexpr uint32_t kMaxProcessPath = 259;

}  // namespace

MessageFraming FramingOf(uint8_t type) {
  const wire::ServerMessage& m = wire::ServerMessageOf(type);
  return {m.framing, m.size};
}

EndReason StreamFailureReason(int error) {
  switch (error) {
    case transport::WSAEDISCON:
      return EndReason::Of(EndCause::kHostClosed);
    case transport::WSAEWOULDBLOCK:
      // A send that made no progress for the stall limit.
      return EndReason::Of(EndCause::kHostNotAnswering);
    default:
      return EndReason::Of(EndCause::kNetworkLost, transport::SocketErrorText(error), error);
  }
}

ControlChannel::ControlChannel(transport::blastsock& socket, SessionState& state, SessionUi& ui)
    : socket_(socket),
      state_(state),
      ui_(ui),
      writer_(socket, "control", [this](int error) { WriteFailed(error); }) {
  EnsureNetBuffer(4096);
}

void ControlChannel::ReadControlExact(void* buffer, size_t n) {
  reader_.Check();
  if (!socket_.RecvExact(buffer, n, true)) {
    const int error = GetLastSocketError();
    Log::Get().Print(1, "Socket error while reading %d\n", error);
    state_.SetConnected(false);
    throw StreamReadError(kReadFailed, error);
  }
  received_ += n;
  receivedSecond_ += n;
}

// The buffer needs room for n + 1 bytes because of the closing zero.
void ControlChannel::ReadString(char* buffer, size_t n) {
  if (n > 0) ReadControlExact(buffer, n);
  buffer[n] = '\0';
  Log::Get().Print(10, "Read a %d-byte string\n", int(n));
}

bool ControlChannel::WriteExact(const void* buffer, size_t n) {
  if (n == 0) return true;
  const auto* p = static_cast<const uint8_t*>(buffer);
  return Post(Bytes(p, p + n));
}

bool ControlChannel::Post(Bytes message, OutKind kind) {
  if (message.empty()) return true;
  Log::Get().Print(10, "  writing %d bytes\n", int(message.size()));
  sent_ += message.size();
  return writer_.Post(std::move(message), kind);
}

bool ControlChannel::PostFrames(FrameProducer producer, std::function<void(bool)> done,
                                OutKind kind) {
  // The frames count as sent as they are handed to the socket.
  struct Counted : FrameOut {
    FrameOut& out;
    std::atomic<uint64_t>& sent;
    Counted(FrameOut& o, std::atomic<uint64_t>& s) : out(o), sent(s) {}
    bool Send(const void* data, size_t length) override {
      if (length > 0) sent += length;
      return out.Send(data, length);
    }
  };
  return writer_.PostFrames(
      [this, producer = std::move(producer)](FrameOut& out) {
        Counted counted(out, sent_);
        return producer(counted);
      },
      kind, std::move(done));
}

void ControlChannel::WriteFailed(int error) {
  Log::Get().Print(1, "Socket error %d: %s\n", error, transport::SocketErrorText(error).c_str());
  state_.SetConnected(false);
  TraceLog::Process().Print(0, "WM_CLOSE9(%d)\r\n", error);
  // A write that fails because the session closed its streams reports nothing.
  if (!state_.closing()) ReportEnd(StreamFailureReason(error));
}

void ControlChannel::ReportEnd(const EndReason& reason) {
  if (life_) {
    life_->ReportEnd(reason);
    return;
  }
  // A channel without an owner asks its frame to close, as a session of old.
  if (state_.sessionRestore()) return;
  if (auto* frame = ui_.FrameWindow()) frame->Post(platform::WM_CLOSE, 1, 0);
}

void ControlChannel::EnsureNetBuffer(size_t n) {
  GrowBuffer(netBuffer_, n, "Insufficient memory to allocate network buffer.",
             "bufsize expanded to %d\n");
}

void ControlChannel::OnMessage(uint8_t type, MessageHandler handler) {
  // Handlers add up and run in order of registration, whereas a reader or core handler replaces
  // the earlier one.
  handlers_[type].push_back(std::move(handler));
}

void ControlChannel::ReadMessage(uint8_t type, MessageReader reader) {
  readers_[type] = std::move(reader);
}

void ControlChannel::SetCoreHandler(uint8_t type, MessageHandler handler) {
  core_[type] = std::move(handler);
}

void ControlChannel::Loop(const std::function<void()>& start) {
  struct Ended {
    SessionState& state;
    ~Ended() { state.SetControlLoopEnded(); }
  } ended{state_};
  // Every way out of the loop but the session's own close ends the session.
  auto fail = [this](const char* kind, const char* message, const EndReason& reason) {
    state_.SetConnected(false);
    TraceLog::Process().Print(0, "%s GetLastError:%d, WSAGetLastError:%d, Message:%s\r\n", kind,
                              errno, GetLastSocketError(), message);
    if (!state_.closing()) ReportEnd(reason);
  };
  auto unreadable = [](const std::string& what) {
    return EndReason::Of(EndCause::kUnreadableData, "on the control stream, " + what);
  };
  // The connection sequence hands the stream over to this thread.
  reader_.Release();
  reader_.Bind();
  try {
    Log::Get().Print(9, "Update-processing thread started\n");
    state_.SetRunning();
    if (start) start();
    while (!state_.closing()) {
      uint8_t type = 0;
      if (!socket_.RecvExact(&type, 1, true, true)) {
        const int error = GetLastSocketError();
        TraceLog::Process().Print(0, "WM_CLOSE3(%d, %d)\r\n", errno, error);
        if (!state_.closing()) ReportEnd(StreamFailureReason(error));
        break;
      }
      current_ = type;
      Dispatch(type);
    }
    Log::Get().Print(4, "Update-processing thread finishing\n");
  } catch (const StreamReadError& e) {
    fail("WarningException", e.message(), StreamFailureReason(e.error()));
  } catch (const QuietException& e) {
    fail("QuietException", e.message(), unreadable(MessageName(current_) + ": " + e.message()));
  } catch (const WarningException& e) {
    fail("WarningException", e.message(), unreadable(MessageName(current_) + ": " + e.message()));
  } catch (const std::exception& e) {
    // ErrorException and allocation failures end the loop the same way.
    fail("Exception", e.what(), unreadable(MessageName(current_) + ": " + e.what()));
  }
}

std::string ControlChannel::MessageName(int type) { return "message type " + std::to_string(type); }

void ControlChannel::Dispatch(uint8_t type) {
  const MessageFraming framing = FramingOf(type);
  if (framing.kind == Framing::kUnknown) {
    Log::Get().Print(3, "Unknown message type x%02x\n", type);
    throw WarningException("Unhandled message type received!\n");
  }
  // A reader replaces the handlers for its type and must consume exactly the rest of the message,
  // or the next type byte is read from the wrong place.
  if (readers_[type]) {
    readers_[type](*this, type);
    return;
  }
  const bool handled = core_[type] || !handlers_[type].empty();
  // Handlers take only fixed-size messages; any other framing without a reader is dropped even if
  // handlers are registered.
  if (framing.kind != Framing::kFixed || !handled) {
    ReadByFraming(type, nullptr);
    Log::Get().Print(3, "Message type %d dropped: nothing in this viewer reads it\n", type);
    return;
  }
  Bytes message(framing.size);
  ReadControlExact(message.data(), message.size());
  // The core handler goes first, so the others see what it changed. Index 0 of the message is the
  // byte after the type.
  if (core_[type]) core_[type](message);
  for (const MessageHandler& h : handlers_[type]) h(message);
}

void ControlChannel::ReadByFraming(uint8_t type, Bytes* out) {
  const MessageFraming framing = FramingOf(type);
  auto keep = [out](const uint8_t* p, size_t n) {
    if (out) out->insert(out->end(), p, p + n);
  };
  switch (framing.kind) {
    case Framing::kUnknown:
      throw WarningException("Unhandled message type received!\n");
    case Framing::kFixed: {
      uint8_t msg[32];
      ReadControlExact(msg, framing.size);
      keep(msg, framing.size);
      return;
    }
    case Framing::kLength:
    case Framing::kChat: {
      uint8_t head[8];
      ReadControlExact(head, 8);
      keep(head, 8);
      uint32_t n = LoadBE32(head + 4);
      if (framing.kind == Framing::kChat && n >= kFirstChatCode) return;
      if (out && n > kMaxMessageLength) {
        // Kept whole only up to the limit; longer ones are read past.
        Log::Get().Print(0, "Message type %d of %u bytes refused\n", type, n);
        throw WarningException("Message too long");
      }
      if (out) {
        size_t at = out->size();
        out->resize(at + n);
        ReadControlExact(out->data() + at, n);
      } else {
        Drop(n);
      }
      return;
    }
    case Framing::kProcessList: {
      uint8_t head[8];
      ReadControlExact(head, 8);
      keep(head, 8);
      for (;;) {
        uint8_t len[4];
        ReadControlExact(len, 4);
        keep(len, 4);
        uint32_t n = LoadBE32(len);
        if (n == 0) return;
        if (!out) {
          Drop(uint64_t(n) + 4);
          continue;
        }
        if (n > kMaxProcessPath) {
          Log::Get().Print(0, "Process list entry of %u bytes refused\n", n);
          throw WarningException("Invalid process list");
        }
        uint8_t entry[kMaxProcessPath + 4];
        ReadControlExact(entry, n + 4);
        keep(entry, n + 4);
      }
    }
    case Framing::kPrintJob: {
      uint8_t head[10];
      ReadControlExact(head, sizeof head);
      keep(head, sizeof head);
      uint64_t n = LoadLE64(head + 2);
      if (out && n > kMaxMessageLength) {
        Log::Get().Print(0, "Message type %d of %llu bytes refused\n", type,
                         static_cast<unsigned long long>(n));
        throw WarningException("Message too long");
      }
      if (out) {
        const size_t at = out->size();
        out->resize(at + size_t(n));
        ReadControlExact(out->data() + at, size_t(n));
      } else {
        Drop(n);
      }
      return;
    }
  }
}

void ControlChannel::Drop(uint64_t n) {
  while (n > 0) {
    // Reads in buffer-sized parts: 10000 bytes through a buffer of 4352 take 4352, 4352 and 1296.
    size_t part = size_t(std::min<uint64_t>(n, netBuffer_.size()));
    ReadControlExact(netBuffer_.data(), part);
    n -= part;
  }
}

}  // namespace zarvik::protocol
