// One IPv4 TCP descriptor: blocking send-all / receive-all, a connect with a
// fixed 2-second timeout, bind/listen/accept, a byte-wise line reader and the
// socket's own trace log.  Results are success flags; the reason of a failure
// is in the thread's error value (socket_error.h).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zarvik/common/format.h"
#include "zarvik/common/trace_log.h"

namespace zarvik::transport {

// The address a host text stands for, in network order: a dotted address
// first, else the first IPv4 address of a name lookup; INADDR_NONE when
// neither works.
uint32_t ResolveHost(const std::string& host);

class Socket {
 public:
  // How long Connect waits for the TCP handshake.
  static constexpr int kConnectTimeoutSeconds = 2;

  Socket();
  virtual ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // A new AF_INET socket of the given type (callers pass SOCK_STREAM).  A
  // descriptor this object already owns is closed first.
  bool Create(int type = SOCK_STREAM);
  // Closes a descriptor already owned, then adopts the given one.
  bool Attach(int descriptor, bool owns);
  // Connects with a 2-second timeout.  On success SO_LINGER is set to (on, 0)
  // and the descriptor is blocking again; on failure it stays open (callers
  // Close and Create before the next attempt).
  bool Connect(const std::string& host, int port);
  // A null address binds to every interface.
  bool Bind(int port, const char* address);
  bool Listen(int backlog);
  // On success the target adopts the new descriptor (owning it).
  bool Accept(Socket& target, sockaddr* address, socklen_t* length);
  // Shuts the descriptor down in both directions and closes it, and closes
  // the descriptor a failed call left shut down.  Always true.
  bool Close();
  // Shuts the descriptor down in both directions but keeps it: a thread
  // blocked in a receive on it wakes and fails, and no other socket can be
  // given the same descriptor number while that thread still holds it.  The
  // owner closes once the threads that use the socket have ended.  Always true.
  bool Shutdown();
  bool SetSockOpt(int level, int name, const void* value, socklen_t length);

  // One send/recv call each, result passed through (-1 on error).
  ssize_t Send(const void* buffer, size_t length, int flags);
  ssize_t Recv(void* buffer, size_t length, int flags);
  // Send or receive every byte.  A call that ends the stream or fails closes
  // the socket and fails, so every later call fails at once (descriptor() is
  // -1; the descriptor itself is shut down and closed by the next Close).
  bool SendExact(const void* buffer, size_t length);
  bool RecvExact(void* buffer, size_t length);
  // Reads byte by byte into a zero-filled buffer of `size` bytes until the
  // text ends with the terminator.  Fails when the stream ends or fails, or
  // when the line would need more than size - 1 characters.
  bool ReadLine(char* buffer, size_t size, const char* terminator);

  int descriptor() const { return m_descriptor.load(std::memory_order_relaxed); }
  // The kernel's smoothed round-trip time of the connection; nothing when
  // the socket is not a connected TCP socket.  Any thread.
  std::optional<std::chrono::microseconds> RoundTripTime() const;
  // Bytes already read from the descriptor and not yet taken (the receiving
  // thread's view): a poll on the descriptor does not see them.
  size_t ReadAheadBytes() const { return m_readEnd - m_readBegin; }
  bool ownsDescriptor() const { return m_ownsDescriptor; }

  // The socket's trace.  The first call creates and opens it; any later call
  // is refused (false).  Nothing is traced until it is open.
  bool OpenLog(const std::string& path, bool encode = true);
  TraceLog* log() const { return m_log.get(); }
  // One trace line.  The level is the caller's importance of the line; trace
  // lines carry no indent.
  void LogPrint(int level, const char* format, ...) ZARVIK_PRINTF(3, 4);

 protected:
  // Reads up to `length` bytes: what the read-ahead buffer holds first, else
  // one recv.  0 means the stream ended, -1 an error (errno set).
  ssize_t RecvSome(void* buffer, size_t length);
  // Sends what the socket takes now, without waiting: the bytes sent (0 when
  // it takes none), or -1 after a failure (the socket is then ended as by a
  // failed SendExact).
  ssize_t SendNoWait(const void* buffer, size_t length);
  // Ends the socket for every later call after a failed send or receive, and
  // fails (returns false).  The descriptor is shut down at once but closed
  // only by the owner's next Close, Create or Attach or the destructor, since
  // another thread may be blocked in a call on it at this moment.  Anything
  // that gives up on the socket while other threads may use it ends it this
  // way, never by Close.
  bool FailAndClose();
  // Bytes allocated for the read-ahead (0 until the first short read).
  size_t readAheadCapacity() const { return m_readAhead.capacity(); }

  // blastsock holds these for a whole encrypted send or receive.
  std::mutex m_sendLock;
  std::mutex m_recvLock;

 private:
  // Reads shorter than this are served from one larger recv into this
  // buffer, so a stream of short messages costs one system call per batch
  // rather than two per message, and a stream of 64 KiB frames about one per
  // four frames rather than two per frame: on a loaded receiver the calls
  // saved outweigh the copy out of the buffer.  Every receive of this class
  // goes through it, so no byte is ever skipped or reordered.
  static constexpr size_t kReadAheadSize = 256 * 1024;

  // Closes the descriptor a failed call left shut down.
  void CloseRetired();

  std::unique_ptr<TraceLog> m_log;
  std::atomic<int> m_descriptor{-1};
  // The descriptor of a failed call: shut down, no longer used by any new
  // call, closed by Close (or the next Create/Attach, or the destructor).
  std::atomic<int> m_retired{-1};
  bool m_ownsDescriptor = false;
  std::vector<uint8_t> m_readAhead;
  size_t m_readBegin = 0;
  size_t m_readEnd = 0;
};

}  // namespace zarvik::transport
