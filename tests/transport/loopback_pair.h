// Two connected blastsocks over real loopback TCP, and helpers for tests that
// look at the bytes on the wire.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zarvik/transport/blastsock.h"
#include "zarvik/transport/rsa_key_pair.h"

namespace zarvik::transport::testing {

// A port on 127.0.0.1 where nothing listens.
inline int ClosedPort() {
  Socket s;
  EXPECT_TRUE(s.Create());
  EXPECT_TRUE(s.Bind(0, "127.0.0.1"));
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  getsockname(s.descriptor(), reinterpret_cast<sockaddr*>(&sin), &len);
  return ntohs(sin.sin_port);  // the socket closes and never listened
}

class LoopbackPair {
 public:
  LoopbackPair() {
    Socket listener;
    EXPECT_TRUE(listener.Create());
    EXPECT_TRUE(listener.Bind(0, "127.0.0.1"));
    EXPECT_TRUE(listener.Listen(1));
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    getsockname(listener.descriptor(), reinterpret_cast<sockaddr*>(&sin), &len);
    EXPECT_TRUE(client.Create());
    EXPECT_TRUE(client.Connect("127.0.0.1", ntohs(sin.sin_port)));
    EXPECT_TRUE(listener.Accept(server, nullptr, nullptr));
  }
  blastsock client;
  blastsock server;
};

// One key pair for the whole test program: generating is slow.
inline const RsaKeyPair& SharedKeyPair() {
  static const RsaKeyPair pair = [] {
    auto p = RsaKeyPair::Generate();
    EXPECT_TRUE(p.has_value());
    return p.value_or(RsaKeyPair{});
  }();
  return pair;
}

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

inline std::vector<uint8_t> RawRecv(Socket& s, size_t n) {
  std::vector<uint8_t> v(n);
  EXPECT_TRUE(s.Socket::RecvExact(v.data(), n));
  return v;
}

}  // namespace zarvik::transport::testing
