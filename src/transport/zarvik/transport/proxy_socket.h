// A Socket that reaches its destination either directly or through the proxy
// described by m_ProxyData.
#pragma once

#include <string>

#include "zarvik/transport/ntlm.h"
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
  NtlmContext m_ntlm;

  // How long a proxy may take to answer one step of its handshake.  Without a
  // bound a proxy that accepts and then says nothing would hang the caller.
  static constexpr int kProxyReplySeconds = 30;
  // Header lines accepted in one proxy answer.
  static constexpr int kMaxHeaderLines = 200;
  // Longest body of a refusal that is read past before answering it.
  static constexpr size_t kMaxRefusalBody = 1 << 20;

 protected:
  bool ConnectNOPROXY(const std::string& host, int port);
  // The proxy protocols.  Each connects to the proxy first and then asks it
  // for host:port.
  bool ConnectSOCKS4(const std::string& host, int port);
  bool ConnectSOCKS5(const std::string& host, int port);
  bool ConnectHTTP11(const std::string& host, int port);

 private:
  bool ConnectToProxy();
  struct ProxyAnswer {
    std::string ntlmChallenge;  // the token of "Proxy-Authenticate: NTLM <token>"
    bool ntlmOffered = false;   // a bare "Proxy-Authenticate: NTLM"
    size_t contentLength = 0;
  };
  bool SkipHeaders(size_t lineSize, ProxyAnswer* answer);
  bool DiscardBody(size_t length);
  bool ReadStatus(int* code, const char* failLine);
  bool SendRequest(const std::string& request, const char* failLine);
};

}  // namespace zarvik::transport
