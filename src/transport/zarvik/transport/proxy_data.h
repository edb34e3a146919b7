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

  ProxyData() = default;
  ProxyData(const ProxyData&) = default;
  ProxyData& operator=(const ProxyData&) = default;
  ~ProxyData();

  // The setters keep the old value for input that means "not given": a type
  // outside 0-5 (SetType then returns false), an empty text, a port outside
  // 1-65535.
  bool SetType(int value);
  void SetHost(const std::string& value);
  void SetPort(long value);
  void SetUser(const std::string& value);
  void SetPass(const std::string& value);
  void SetAuth(int value) { auth = value; }
  void SetTargetHost(const std::string& value);
  void SetTargetPort(long value);

  // Copies every field through the setters, so empty texts and zero ports of
  // other leave this record's values in place.
  void AssignFrom(const ProxyData& other);
};

}  // namespace zarvik::transport
