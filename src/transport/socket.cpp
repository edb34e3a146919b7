#include "zarvik/transport/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "zarvik/transport/socket_error.h"

namespace zarvik::transport {
namespace {

// Reads the flags first so that the descriptor's other status flags survive.
bool SetBlocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Waits until fd is writable or the timeout has passed.  1 writable, 0 timed
// out, -1 error.
int WaitWritable(int fd, std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so waits interrupted by signals do not add up to more than the
  // timeout.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait without limit.
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    pollfd p{fd, POLLOUT, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return -1;
    return rc > 0 ? 1 : 0;
  }
}

}  // namespace

// Returns the address in network byte order, ready for sin_addr, or INADDR_NONE on failure. Dotted
// addresses are converted without a lookup; for names the first IPv4 result is taken.
uint32_t ResolveHost(const std::string& host) {
  uint32_t address = ::inet_addr(host.c_str());
  if (address != INADDR_NONE) return address;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) {
    return INADDR_NONE;
  }
  uint32_t found = INADDR_NONE;
  for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in sin;
      std::memcpy(&sin, ai->ai_addr, sizeof sin);
      found = sin.sin_addr.s_addr;
      break;
    }
  }
  ::freeaddrinfo(result);
  return found;
}

Socket::Socket() = default;

std::optional<std::chrono::microseconds> Socket::RoundTripTime() const {
  const int fd = descriptor();
  if (fd < 0) return std::nullopt;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_rttvar) || info.tcpi_state != TCP_ESTABLISHED)
    return std::nullopt;
  return std::chrono::microseconds(info.tcpi_rtt);
}

Socket::~Socket() {
  if (m_ownsDescriptor) {
    Close();
  } else {
    CloseRetired();
  }
}

bool Socket::Create(int type) {
  if (m_ownsDescriptor && descriptor() >= 0) Close();
  CloseRetired();
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastSocketErrorFromErrno();
    return false;
  }
  m_descriptor.store(fd);
  m_ownsDescriptor = true;
  m_readBegin = m_readEnd = 0;
  return true;
}

bool Socket::Attach(int fd, bool owns) {
  if (m_ownsDescriptor && descriptor() >= 0) Close();
  CloseRetired();
  m_descriptor.store(fd);
  m_ownsDescriptor = owns;
  m_readBegin = m_readEnd = 0;
  return true;
}

// On failure the descriptor stays open and goes back to blocking mode; the caller decides whether
// to close it.
bool Socket::Connect(const std::string& host, int port) {
  uint32_t address = ResolveHost(host);
  if (address == INADDR_NONE) {
    SetLastSocketError(WSAEINVAL);
    return false;
  }
  int fd = descriptor();
  if (fd < 0) {
    SetLastSocketError(WSAENOTSOCK);
    return false;
  }
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = address;

  // In blocking mode connect would wait as long as the system likes; this way it returns
  // EINPROGRESS and WaitWritable sets the limit.
  SetBlocking(fd, false);
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
  if (rc != 0 && errno != EINPROGRESS) {
    // Saved before SetBlocking, whose fcntl calls may change errno.
    SetLastSocketErrorFromErrno();
    SetBlocking(fd, true);
    return false;
  }
  if (rc != 0) {
    int ready = WaitWritable(fd, std::chrono::seconds(kConnectTimeoutSeconds));
    if (ready <= 0) {
      if (ready == 0) {
        SetLastSocketError(WSAETIMEDOUT);
      } else {
        SetLastSocketErrorFromErrno();
      }
      SetBlocking(fd, true);
      return false;
    }
    // Writable also means "the attempt is over"; whether it worked is in
    // SO_ERROR.  A refused connect must not count as connected.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    if (soError != 0) {
      SetLastSocketError(SocketErrorFromErrno(soError));
      SetBlocking(fd, true);
      return false;
    }
  }
  LogPrint(0, "Success Socket::Connect()\r\n");
  SetBlocking(fd, true);
  // Linger with zero time: close then discards unsent data and resets the connection instead of
  // finishing delivery.
  linger lg{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  m_readBegin = m_readEnd = 0;
  return true;
}

// Without an address the socket listens on all interfaces; port 0 lets the system pick one.
bool Socket::Bind(int port, const char* address) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = htonl(INADDR_ANY);
  if (address != nullptr) {
    uint32_t resolved = ResolveHost(address);
    if (resolved == INADDR_NONE) {
      SetLastSocketError(WSAEINVAL);
      return false;
    }
    sin.sin_addr.s_addr = resolved;
  }
  if (::bind(descriptor(), reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) {
    SetLastSocketErrorFromErrno();
    return false;
  }
  return true;
}

bool Socket::Listen(int backlog) {
  if (::listen(descriptor(), backlog) != 0) {
    SetLastSocketErrorFromErrno();
    return false;
  }
  return true;
}

bool Socket::Accept(Socket& target, sockaddr* address, socklen_t* length) {
  int fd;
  do {
    fd = ::accept4(descriptor(), address, length, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetLastSocketErrorFromErrno();
    return false;
  }
  return target.Attach(fd, true);
}

bool Socket::Close() {
  int fd = m_descriptor.exchange(-1);
  if (fd >= 0) {
    // shutdown first: it wakes a thread blocked in recv on this socket.
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  CloseRetired();
  return true;
}

void Socket::CloseRetired() {
  int fd = m_retired.exchange(-1);
  if (fd >= 0) ::close(fd);
}

// Ends traffic and wakes blocked calls but keeps the descriptor, so its number cannot be reused
// until Close.
bool Socket::Shutdown() {
  int fd = descriptor();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  return true;
}

bool Socket::SetSockOpt(int level, int name, const void* value, socklen_t length) {
  if (::setsockopt(descriptor(), level, name, value, length) != 0) {
    SetLastSocketErrorFromErrno();
    return false;
  }
  return true;
}

ssize_t Socket::Send(const void* buffer, size_t length, int flags) {
  // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
  // that could end the process. Fewer bytes than asked may be sent.
  ssize_t rc = ::send(descriptor(), buffer, length, flags | MSG_NOSIGNAL);
  if (rc < 0) SetLastSocketErrorFromErrno();
  return rc;
}

// While read-ahead bytes remain, they alone are returned, even if the caller has room for more. A
// peek leaves them in place.
ssize_t Socket::Recv(void* buffer, size_t length, int flags) {
  if (length > 0 && m_readBegin < m_readEnd) {
    size_t n = std::min(length, m_readEnd - m_readBegin);
    std::memcpy(buffer, m_readAhead.data() + m_readBegin, n);
    if (!(flags & MSG_PEEK)) m_readBegin += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t rc = ::recv(descriptor(), buffer, length, flags);
  if (rc < 0) SetLastSocketErrorFromErrno();
  return rc;
}

bool Socket::FailAndClose() {
  // The socket is closed for every later call at once, but its descriptor is
  // only shut down here and closed by the owner's next Close: another thread
  // may be in a send or receive on it this moment (a reader fails while the
  // window thread writes), and a descriptor closed under it could be handed
  // to a new socket or file before that thread's call is made.
  int fd = m_descriptor.exchange(-1);
  if (fd >= 0) {
    ::shutdown(fd, SHUT_RDWR);
    CloseRetired();
    m_retired.store(fd);
  }
  return false;
}

bool Socket::SendExact(const void* buffer, size_t length) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (length > 0) {
    // Fetched anew each round, so a Close from another thread ends the loop.
    int fd = descriptor();
    if (fd < 0) {
      SetLastSocketError(WSAENOTSOCK);
      return false;
    }
    ssize_t rc = ::send(fd, p, length, MSG_NOSIGNAL);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) {
      if (rc < 0) {
        SetLastSocketErrorFromErrno();
      } else {
        SetLastSocketError(WSAECONNRESET);
      }
      // Part of the message may already be out, so the stream could not be resumed at a message
      // boundary.
      return FailAndClose();
    }
    p += rc;
    length -= static_cast<size_t>(rc);
  }
  return true;
}

ssize_t Socket::SendNoWait(const void* buffer, size_t length) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t sent = 0;
  while (sent < length) {
    int fd = descriptor();
    if (fd < 0) {
      SetLastSocketError(WSAENOTSOCK);
      return -1;
    }
    ssize_t rc = ::send(fd, p + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (rc <= 0) {
      if (rc < 0) {
        SetLastSocketErrorFromErrno();
      } else {
        SetLastSocketError(WSAECONNRESET);
      }
      FailAndClose();
      return -1;
    }
    sent += size_t(rc);
  }
  return ssize_t(sent);
}

// Returns 1 to length bytes, 0 at the end of the stream, or -1 with errno set. It does not record
// the socket error; the callers translate errno themselves.
ssize_t Socket::RecvSome(void* buffer, size_t length) {
  if (m_readBegin < m_readEnd) {
    size_t n = std::min(length, m_readEnd - m_readBegin);
    std::memcpy(buffer, m_readAhead.data() + m_readBegin, n);
    m_readBegin += n;
    return static_cast<ssize_t>(n);
  }
  int fd = descriptor();
  if (fd < 0) {
    errno = ENOTSOCK;
    return -1;
  }
  // Large reads go straight into the caller's buffer and save a copy. The read-ahead buffer is
  // empty at this point, so no earlier bytes are skipped.
  if (length >= kReadAheadSize) {
    ssize_t rc;
    do {
      rc = ::recv(fd, buffer, length, 0);
    } while (rc < 0 && errno == EINTR);
    return rc;
  }
  if (m_readAhead.empty()) m_readAhead.resize(kReadAheadSize);
  ssize_t rc;
  do {
    rc = ::recv(fd, m_readAhead.data(), m_readAhead.size(), 0);
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) return rc;
  m_readBegin = 0;
  m_readEnd = static_cast<size_t>(rc);
  size_t n = std::min(length, m_readEnd);
  std::memcpy(buffer, m_readAhead.data(), n);
  // If ReadLine asks for 1 byte and recv brings 300, the next 299 single-byte reads need no system
  // call.
  m_readBegin = n;
  return static_cast<ssize_t>(n);
}

// A closed socket fails even if read-ahead bytes are left, while a zero length succeeds without a
// descriptor.
bool Socket::RecvExact(void* buffer, size_t length) {
  if (length > 0 && descriptor() < 0) {
    SetLastSocketError(WSAENOTSOCK);
    return false;
  }
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    ssize_t rc = RecvSome(p, length);
    if (rc <= 0) {
      if (rc < 0) {
        SetLastSocketErrorFromErrno();
      } else {
        SetLastSocketError(WSAEDISCON);
      }
      return FailAndClose();
    }
    p += rc;
    length -= static_cast<size_t>(rc);
  }
  return true;
}

// Stores the line with its terminator; the zero fill keeps the text null-terminated. Failures
// leave the socket open, unlike RecvExact.
bool Socket::ReadLine(char* buffer, size_t size, const char* terminator) {
  if (size == 0) return false;
  std::memset(buffer, 0, size);
  size_t termLen = std::strlen(terminator);
  size_t len = 0;
  if (descriptor() < 0) {
    SetLastSocketError(WSAENOTSOCK);
    return false;
  }
  for (;;) {
    // One byte is kept for the final zero: a size of 8 takes lines of up to 7 characters,
    // terminator included. Bytes read before this failure are already consumed.
    if (len + 1 > size - 1) return false;  // the line would not fit
    char c;
    ssize_t rc = RecvSome(&c, 1);
    if (rc <= 0) {
      if (rc < 0) {
        SetLastSocketErrorFromErrno();
      } else {
        SetLastSocketError(WSAEDISCON);
      }
      return false;
    }
    buffer[len++] = c;
    if (len >= termLen && std::memcmp(buffer + len - termLen, terminator, termLen) == 0) {
      return true;
    }
  }
}

bool Socket::OpenLog(const std::string& path, bool encode) {
  // Works once per socket: m_log stays set even when Open fails, and LogPrint then skips its
  // output.
  if (m_log) return false;
  m_log = std::make_unique<TraceLog>();
  return m_log->Open(path, encode);
}

void Socket::LogPrint(int /*level*/, const char* format, ...) {
  if (!m_log || !m_log->isOpen()) return;
  char text[kLogMessageMax + 1];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length the full text would have had, which can exceed what was stored.
  size_t len = std::min(static_cast<size_t>(n), kLogMessageMax);
  m_log->PrintText(0, std::string_view(text, len));
}

}  // namespace zarvik::transport
