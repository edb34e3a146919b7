// A loopback listener that plays a script against whoever connects, for
// proxy conversations no real proxy would produce.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "zarvik/transport/proxy_socket.h"

namespace zarvik::transport::testing {

// Reads exactly n bytes (or what arrives before the peer closes or 5 s pass).
inline std::string ReadN(int fd, size_t n) {
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, size_t(got));
  }
  return out;
}

// Reads up to and including the blank line that ends an HTTP request.
inline std::string ReadHttpRequest(int fd) {
  std::string out;
  while (out.find("\r\n\r\n") == std::string::npos) {
    std::string c = ReadN(fd, 1);
    if (c.empty()) break;
    out += c;
  }
  return out;
}

inline void Write(int fd, const std::string& bytes) {
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Points a socket at a proxy on this machine, with credentials when given.
inline void UseProxy(ProxySocket& s, int type, int port, const std::string& user = "",
                     const std::string& pass = "") {
  s.m_ProxyData = ProxyData{};
  s.m_ProxyData.SetType(type);
  s.m_ProxyData.SetHost("127.0.0.1");
  s.m_ProxyData.SetPort(port);
  s.m_ProxyData.SetUser(user);
  s.m_ProxyData.SetPass(pass);
  s.m_ProxyData.SetAuth(user.empty() ? 0 : 1);
}

class ScriptedPeer {
 public:
  // script runs once per accepted connection, with its index (0, 1, ...).
  explicit ScriptedPeer(std::function<void(int fd, int index)> script)
      : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (int index = 0; !stop_; ++index) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
          --index;
          continue;
        }
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) break;
        ++accepted_;
        script_(c, index);
        ::close(c);
      }
    });
  }
  ~ScriptedPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  std::function<void(int, int)> script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace zarvik::transport::testing
