#include "zarvik/transport/proxy_socket.h"

#include "zarvik/transport/socket_error.h"

namespace zarvik::transport {

bool ProxySocket::Connect(const std::string& host, int port) {
  bool ok = false;
  switch (m_ProxyData.type) {
    case PROXYTYPE_NOPROXY:
      LogPrint(4, "ProxySocket::Connect(%s , %d) (PROXYTYPE_NOPROXY) Start\r\n", host.c_str(),
               port);
      ok = ConnectNOPROXY(host, port);
      break;
    case PROXYTYPE_SOCKS5:
      LogPrint(4, "ProxySocket::Connect(%s , %d) (PROXYTYPE_SOCKS5) Start\r\n", host.c_str(), port);
      ok = ConnectSOCKS5(host, port);
      break;
    case PROXYTYPE_HTTP11:
    case PROXYTYPE_HTTP11QUERY:
      LogPrint(4, "ProxySocket::Connect(%s , %d) (PROXYTYPE_HTTP11) Start\r\n", host.c_str(), port);
      ok = ConnectHTTP11(host, port);
      break;
    case PROXYTYPE_SOCKS4:
    case PROXYTYPE_SOCKS4A:
      LogPrint(4, "ProxySocket::Connect(%s , %d) (PROXYTYPE_SOCKS4) Start\r\n", host.c_str(), port);
      ok = ConnectSOCKS4(host, port);
      break;
    default:
      SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
      ok = false;
      break;
  }
  if (ok) {
    LogPrint(5, "Success to Connect ProxySocket::Connect() End\r\n");
  } else {
    LogPrint(5, "[Error]Failt to Connect ProxySocket::Connect() End\r\n");
    int error = GetLastSocketError();
    Close();
    SetLastSocketError(error);
  }
  return ok;
}

bool ProxySocket::ConnectNOPROXY(const std::string& host, int port) {
  LogPrint(5, "ProxySocket::ConnectNOPROXY(%s , %d) Start\r\n", host.c_str(), port);
  if (!Socket::Connect(host, port)) {
    SetLastSocketError(PROXYSOCKET_ERROR_NOCONN);
    return false;
  }
  return true;
}

// The proxy protocols are not part of this build yet: asking for one fails the
// way an unusable proxy does, so the callers' fallbacks behave as designed.
bool ProxySocket::ConnectSOCKS4(const std::string& host, int port) {
  LogPrint(5, "[Error] SOCKS4 proxies are not supported (%s , %d)\r\n", host.c_str(), port);
  SetLastSocketError(PROXYSOCKET_ERROR_NOCONN);
  return false;
}

bool ProxySocket::ConnectSOCKS5(const std::string& host, int port) {
  LogPrint(5, "[Error] SOCKS5 proxies are not supported (%s , %d)\r\n", host.c_str(), port);
  SetLastSocketError(PROXYSOCKET_ERROR_NOCONN);
  return false;
}

bool ProxySocket::ConnectHTTP11(const std::string& host, int port) {
  LogPrint(5, "[Error] HTTP proxies are not supported (%s , %d)\r\n", host.c_str(), port);
  SetLastSocketError(PROXYSOCKET_ERROR_NOCONN);
  return false;
}

}  // namespace zarvik::transport
