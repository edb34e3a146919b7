/*
 * Keeps the last socket error of each thread as a Winsock-style code, translates errno values into
 * such codes and turns codes into text. Socket calls record a failure here right after it happens,
 * and the caller reads it later from the same thread.
 */
#include "zarvik/transport/socket_error.h"

#include <cerrno>
#include <cstring>

namespace zarvik::transport {
namespace {

// Per thread, so a failure in one thread does not overwrite the error another is about to read.
thread_local int t_lastError = 0;

struct ErrnoMapping {
  int err;
  int wsa;
};

// Searched from the top in both directions, so order matters where two errno values share a code:
// WSAECONNRESET is described with the text of ECONNRESET, not EPIPE.
constexpr ErrnoMapping kErrnoMap[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},
    {EACCES, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {ENOTSOCK, WSAENOTSOCK},
    {EMSGSIZE, WSAEMSGSIZE},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

struct CodeText {
  int code;
  const char* text;
};

constexpr CodeText kTexts[] = {
    {WSAEDISCON, "The connection was closed by the peer."},
    {PROXYSOCKET_ERROR_NOCONN, "The proxy could not be reached."},
    {PROXYSOCKET_ERROR_REQUESTFAILED, "The proxy refused the request."},
    {PROXYSOCKET_ERROR_AUTHREQUIRED, "The proxy requires authentication."},
    {PROXYSOCKET_ERROR_AUTHTYPEUNKNOWN, "The proxy asked for an unsupported authentication."},
    {PROXYSOCKET_ERROR_AUTHFAILED, "Proxy authentication failed."},
    {PROXYSOCKET_ERROR_AUTHNOLOGON, "The proxy asked for a user name and password."},
    {BLASTSOCK_ERROR_PARAMETER, "Invalid mode."},
    {BLASTSOCK_ERROR_CRYPT, "The key exchange failed."},
    {BLASTSOCK_ERROR_QUEUE, "The receive queue failed."},
};

}  // namespace

int GetLastSocketError() { return t_lastError; }
void SetLastSocketError(int code) { t_lastError = code; }

// An errno value without an entry comes back unchanged, and SocketErrorText later hands it to
// strerror.
int SocketErrorFromErrno(int err) {
  for (const auto& m : kErrnoMap) {
    if (m.err == err) return m.wsa;
  }
  return err;
}

// Call it before anything else that may change errno.
int SetLastSocketErrorFromErrno() {
  int code = SocketErrorFromErrno(errno);
  t_lastError = code;
  return code;
}

std::string SocketErrorText(int code) {
  // Goes first because WSAEDISCON also lies in the 10000 range, where it has no errno entry and
  // would read as unknown.
  for (const auto& t : kTexts) {
    if (t.code == code) return t.text;
  }
  if (code >= 10000 && code < 11000) {
    for (const auto& m : kErrnoMap) {
      if (m.wsa == code) return std::strerror(m.err);
    }
    return "Unknown network error.";
  }
  return std::strerror(code);
}

}  // namespace zarvik::transport
