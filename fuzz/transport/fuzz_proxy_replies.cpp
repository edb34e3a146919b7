// Arbitrary proxy answers to every proxy handshake.  The first input byte
// picks the handshake (SOCKS4, SOCKS5 with and without credentials, HTTP
// CONNECT with and without credentials); the rest is what the "proxy" says
// before it closes the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "zarvik/transport/proxy_socket.h"

using namespace zarvik::transport;

namespace {

// A loopback proxy that answers each connection with the current input.
class FakeProxy {
 public:
  FakeProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    std::thread([this] { Serve(); }).detach();
  }
  void SetReply(std::string reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string reply;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        reply = reply_;
      }
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_WR);
      char buf[4096];
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }
  int fd_;
  int port_;
  std::mutex mutex_;
  std::string reply_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FakeProxy* proxy = new FakeProxy;
  if (size < 1) return 0;
  static const int kTypes[] = {PROXYTYPE_SOCKS4, PROXYTYPE_SOCKS5, PROXYTYPE_SOCKS5,
                               PROXYTYPE_HTTP11, PROXYTYPE_HTTP11};
  int which = data[0] % 5;
  proxy->SetReply(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  ProxySocket s;
  if (!s.Create()) return 0;
  s.m_ProxyData.SetType(kTypes[which]);
  s.m_ProxyData.SetHost("127.0.0.1");
  s.m_ProxyData.SetPort(proxy->port());
  if (which == 2 || which == 4) {
    s.m_ProxyData.SetUser("DOMAIN\\tech");
    s.m_ProxyData.SetPass("secret");
    s.m_ProxyData.SetAuth(1);
  }
  s.Connect("127.0.0.1", 443);
  s.Close();
  return 0;
}
