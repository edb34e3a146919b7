// Feeds fuzz input to a blastsock through a connected socket pair: the bytes
// are written to one end and that end is shut down for writing, so the
// socket under test reads them exactly as it would read a peer, then meets
// the end of the stream.  Inputs stay far below the socket buffer size.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "zarvik/transport/blastsock.h"

namespace zarvik::transport::fuzzing {

class SocketSource {
 public:
  // Attaches one end to `sock`; returns false when no pair could be made.
  bool Start(blastsock& sock, const uint8_t* data, size_t size) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    peer_ = fds[1];
    int big = 1 << 20;
    setsockopt(peer_, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sock.Attach(fds[0], true);
    while (size > 0) {
      ssize_t n = write(peer_, data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    shutdown(peer_, SHUT_WR);
    return true;
  }
  ~SocketSource() {
    if (peer_ >= 0) close(peer_);
  }

 private:
  int peer_ = -1;
};

}  // namespace zarvik::transport::fuzzing
