// A Socket that reaches its destination either directly or through the proxy
// described by m_ProxyData.
#pragma once

#include <string>

#include "zarvik/transport/proxy_data.h"
#include "zarvik/transport/socket.h"

namespace zarvik::transport {

class ProxySocket : public Socket {
 public:
  ProxySocket() = default;
  ~ProxySocket() override = default;

  // Connects to host:port by way of m_ProxyData's type.  On failure the
  // descriptor is closed and the reason is in the thread's error value.
  bool Connect(const std::string& host, int port);

  // The proxy used by the next Connect.
  ProxyData m_ProxyData;

 protected:
  bool ConnectNOPROXY(const std::string& host, int port);
  // The proxy protocols.  Each connects to the proxy first and then asks it
  // for host:port.
  bool ConnectSOCKS4(const std::string& host, int port);
  bool ConnectSOCKS5(const std::string& host, int port);
  bool ConnectHTTP11(const std::string& host, int port);
};

}  // namespace zarvik::transport
