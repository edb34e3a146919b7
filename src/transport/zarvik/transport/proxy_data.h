// One proxy record: which kind of proxy, where it is, how to authenticate with
// it, and (for the HTTP query kind) the destination it was asked about.
#pragma once

#include <cstdint>
#include <string>

namespace zarvik::transport {

inline constexpr int PROXYTYPE_NOPROXY = 0;
inline constexpr int PROXYTYPE_SOCKS4 = 1;
inline constexpr int PROXYTYPE_SOCKS4A = 2;
inline constexpr int PROXYTYPE_SOCKS5 = 3;
inline constexpr int PROXYTYPE_HTTP11 = 4;
inline constexpr int PROXYTYPE_HTTP11QUERY = 5;

struct ProxyData {
  int type = PROXYTYPE_NOPROXY;
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;  // never written to any log
  int auth = 0;          // 1: authenticate with user and password
  std::string targetHost;
  uint16_t targetPort = 0;
};

}  // namespace zarvik::transport
