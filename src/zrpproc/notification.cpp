/*
 * Sends the notification text as one UDP datagram to the given port on the loopback address. True
 * means only that the system accepted the whole text, since UDP does not tell whether a program
 * received it.
 */
#include "zarvik/zrpproc/notification.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zarvik/zrpproc/diagnostics.h"

namespace zarvik::zrpproc {

bool SendRemotePrintNotification(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    Diagnostic("cannot create the notification socket: %s", std::strerror(errno));
    return false;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ssize_t sent = ::sendto(fd, kNotificationText.data(), kNotificationText.size(), 0,
                          reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // Saved at once, because close may overwrite errno.
  int error = errno;
  ::close(fd);
  if (sent != static_cast<ssize_t>(kNotificationText.size())) {
    Diagnostic("cannot send the notification: %s", std::strerror(error));
    return false;
  }
  return true;
}

}  // namespace zarvik::zrpproc
