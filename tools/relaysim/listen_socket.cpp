/*
 * Opens a listening socket and reports the port it really got, and uses such a listener briefly to
 * join two sockets over loopback.
 */
#include "zarvik/relaysim/listen_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zarvik::relaysim {

uint16_t OpenListener(transport::Socket& listener, const std::string& address, uint16_t port,
                      int backlog) {
  if (!listener.Create(SOCK_STREAM)) return 0;
  int on = 1;
  listener.SetSockOpt(SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (!listener.Bind(port, address.c_str()) || !listener.Listen(backlog)) {
    listener.Close();
    return 0;
  }
  // With port 0 the kernel picks one at bind, so the real number is read back.
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  ::getsockname(listener.descriptor(), reinterpret_cast<sockaddr*>(&sin), &len);
  return ntohs(sin.sin_port);
}

bool ConnectLoopbackPair(transport::Socket& client, transport::Socket& server) {
  transport::Socket listener;
  const uint16_t port = OpenListener(listener, "127.0.0.1", 0, 1);
  // One thread suffices: the kernel completes the connection into the backlog before Accept is
  // called.
  return port != 0 && client.Create() && client.Connect("127.0.0.1", port) &&
         listener.Accept(server, nullptr, nullptr);
}

}  // namespace zarvik::relaysim
