/*
 * Carries the relay dialogue over a single blastsock, with failures reported as false or empty
 * text. Connect comes first, and the other calls then work on the socket it opened. Shutdown is
 * separate from Close so that one thread can wake another blocked in Recv, join it, and only then
 * release the descriptor.
 */
#include "zarvik/establishment/relay_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace zarvik::establishment {

using transport::blastsock;

void PrepareForConnect(blastsock& sock) {
  // Callers run this before Create on the same socket.
  sock.TunnelingInit(transport::BLASTSOCK_PROXYQUERY, 0, 1, 0, 1, platform::Hive::CurrentUser,
                     nullptr);
}

bool BlastsockRelayChannel::Connect(const std::string& host, int port) {
  PrepareForConnect(sock_);
  if (!sock_.Create(SOCK_STREAM)) return false;
  return sock_.Connect(host, port);
}

bool BlastsockRelayChannel::KeyExchange(const transport::RsaKeyPair& keyPair) {
  return sock_.CryptInit(transport::BLASTSOCK_CRYPT_RECVAESKEY, nullptr, &keyPair);
}

bool BlastsockRelayChannel::Send(const void* data, size_t n) {
  return sock_.SendExact(data, n, false);
}

bool BlastsockRelayChannel::Recv(void* data, size_t n) { return sock_.RecvExact(data, n, false); }

std::string BlastsockRelayChannel::LocalAddress() {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  // The descriptor test comes first, so getsockname is never called without a socket.
  if (sock_.descriptor() < 0 ||
      ::getsockname(sock_.descriptor(), reinterpret_cast<sockaddr*>(&sin), &len) != 0 ||
      sin.sin_family != AF_INET) {
    return "";
  }
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
  return text;
}

void BlastsockRelayChannel::SetReceiveTimeout(int seconds) {
  if (sock_.descriptor() < 0) return;
  // Zero seconds means no timeout, so a read may then block indefinitely.
  timeval tv{seconds, 0};
  sock_.SetSockOpt(SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void BlastsockRelayChannel::Close() { sock_.Close(); }

void BlastsockRelayChannel::Shutdown() { sock_.Shutdown(); }

bool BlastsockRelayChannel::IsOpen() const { return sock_.descriptor() >= 0; }

}  // namespace zarvik::establishment
