// Every byte of a session passes through here: exact reads and writes on the
// three streams, the byte counters, and the two growable buffers.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::protocol {

using transport::GetLastSocketError;

namespace {

constexpr const char* kReadFailed = "ReadExact: Socket error while reading.";

// Milliseconds cut to 32 bits, which wrap after about 49 days; used here only as a stamp in the
// log.
uint32_t TickCount() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// Reads the control stream, as ReadExact does the update stream. Each has its own socket and
// counters, and both mark the session as disconnected before they throw.
void ClientConnection::ReadControlExact(void* buffer, size_t n) {
  if (!socket1_.RecvExact(buffer, n, true)) {
    Log::Get().Print(1, "Socket error while reading %d\n", GetLastSocketError());
    connected = false;
    throw WarningException(kReadFailed);
  }
  controlReceived_ += n;
  controlReceivedSecond_ += n;
}

void ClientConnection::ReadExact(void* buffer, size_t n) {
  if (!socket2_.RecvExact(buffer, n, true)) {
    Log::Get().Print(1, "Socket error while reading %d\n", GetLastSocketError());
    connected = false;
    throw WarningException(kReadFailed);
  }
  updateReceived_ += n;
  updateReceivedSecond_ += n;
}

// The caller provides n + 1 bytes, the last for the closing zero.
void ClientConnection::ReadString(char* buffer, size_t n) {
  if (n > 0) ReadControlExact(buffer, n);
  buffer[n] = '\0';
  Log::Get().Print(10, "Read a %d-byte string\n", int(n));
}

bool ClientConnection::WriteExact(const void* buffer, size_t n) {
  if (n == 0) return true;
  Log::Get().Print(10, "  writing %d bytes\n", int(n));
  // Keeps a message whole when several threads write to the control stream; it stays held while a
  // failure is handled.
  std::lock_guard<std::recursive_mutex> lock(controlWriteLock_);
  if (!socket1_.SendExact(buffer, n, true)) {
    // Fetched first, before logging or other calls can change the last error.
    int error = GetLastSocketError();
    Log::Get().Print(1, "Socket error %d: %s\n", error, transport::SocketErrorText(error).c_str());
    connected = false;
    TraceLog::Process().Print(0, "WM_CLOSE9(%d)\r\n", error);
    if (!sessionRestore) PostClose();
    controlSent_ += n;
    return false;
  }
  controlSent_ += n;
  return true;
}

// Takes no lock of its own and returns nothing: a failure shows in connected and in the posted
// close.
void ClientConnection::WriteInputExact(const void* buffer, size_t n) {
  if (n == 0) return;
  if (!socket2_.SendExact(buffer, n, true)) {
    int error = GetLastSocketError();
    Log::Get().Print(1, "Socket error %d: %s\n", error, transport::SocketErrorText(error).c_str());
    connected = false;
    TraceLog::Process().Print(0, "WM_CLOSE10(%d)\r\n", error);
    if (!sessionRestore) PostClose();
  }
  updateSent_ += n;
}

// The relay calls differ from the stream calls above: they throw on failure, leave connected alone
// and count no bytes.
void ClientConnection::ReadRelayExact(void* buffer, size_t n) {
  Log::Get().Print(10, "  reading %d bytes\n", int(n));
  if (!relaySocket_.RecvExact(buffer, n, false)) {
    Log::Get().Print(1, "Socket error while reading %d\n", GetLastSocketError());
    throw WarningException(kReadFailed);
  }
}

void ClientConnection::WriteRelayExact(const void* buffer, size_t n) {
  if (n == 0) return;
  Log::Get().Print(10, "  writing %d bytes\n", int(n));
  if (!relaySocket_.SendExact(buffer, n, false)) {
    int error = GetLastSocketError();
    Log::Get().Print(1, "Socket error %d: %s\n", error, transport::SocketErrorText(error).c_str());
    throw WarningException("WriteExact: Socket error while writing.");
  }
}

namespace {

// Replaces buf by a fresh buffer of n + 256 bytes (the old contents are not
// needed); the slack lets a run of equally large rectangles allocate once.
void Grow(std::vector<uint8_t>& buf, size_t n, const char* failure, const char* logLine) {
  // Strictly greater, so a kept buffer has at least one byte beyond n. A buffer of 4352 serves n =
  // 4351, but n = 4352 replaces it with one of 4608.
  if (buf.size() > n) return;
  if (n > kMaxBufferSize) {
    Log::Get().Print(0, "Refusing a buffer of %zu bytes\n", n);
    throw ErrorException(failure);
  }
  try {
    // The old buffer is given up only after the new one exists, so a failed allocation leaves it
    // intact.
    std::vector<uint8_t> fresh(n + 256);
    buf.swap(fresh);
  } catch (const std::bad_alloc&) {
    throw ErrorException(failure);
  }
  Log::Get().Print(4, logLine, int(buf.size()));
}

}  // namespace

void ClientConnection::EnsureNetBuffer(size_t n) {
  if (netBuffer_.size() > n) return;
  // Guards the swap against a thread still using the buffer. The mutex is not recursive, so
  // callers must not hold it already.
  std::lock_guard<std::mutex> lock(netBufferLock_);
  Grow(netBuffer_, n, "Insufficient memory to allocate network buffer.",
       "bufsize expanded to %d\n");
}

void ClientConnection::EnsureDibBuffer(size_t n) {
  Grow(dibBuffer_, n, "Insufficient memory to allocate zlib buffer.",
       "zlibbufsize expanded to %d\n");
}

void ClientConnection::OnByteRateTimer() {
  // Logs the control stream alone, though both per-second counters start again from zero.
  Log::Get().Print(10, "%d :  read %d bytes\n", int(TickCount()),
                   int(controlReceivedSecond_.load()));
  controlReceivedSecond_ = 0;
  updateReceivedSecond_ = 0;
}

void ClientConnection::OnKeepAliveTimer() {
  const Bytes keepAlive = BuildTypeOnly(kKeepAlive);
  // WriteExact locks a single call only, so during a clipboard transfer made of several writes
  // this byte could land in the middle of the data.
  if (!clipboardSending) WriteExact(keepAlive);
  WriteInputExact(keepAlive);
}

}  // namespace zarvik::protocol
