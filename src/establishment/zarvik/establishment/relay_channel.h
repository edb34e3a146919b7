// The connection to the relay server, as the relay dialogue and the N2N
// watchdog use it.  The session's implementation is its relay blastsock;
// other implementations let the dialogue run over an in-memory stream.
#pragma once

#include <cstddef>
#include <string>

#include "zarvik/transport/blastsock.h"
#include "zarvik/transport/rsa_key_pair.h"

namespace zarvik::establishment {

class RelayChannel {
 public:
  virtual ~RelayChannel() = default;
  // A fresh socket (tunnelling prepared) connected to host:port.  False with
  // the socket error value set; the channel is then ready for another try.
  virtual bool Connect(const std::string& host, int port) = 0;
  // Key exchange in the receiver's role.
  virtual bool KeyExchange(const transport::RsaKeyPair& keyPair) = 0;
  // One unframed, encrypted unit of exactly n bytes each way.
  virtual bool Send(const void* data, size_t n) = 0;
  virtual bool Recv(void* data, size_t n) = 0;
  // Dotted text of the local address of the connection ("" when unknown).
  virtual std::string LocalAddress() = 0;
  // A receive that waits longer than this fails; 0 waits without limit.
  virtual void SetReceiveTimeout(int seconds) = 0;
  // Ends the connection.  Not while another thread may be in a receive on
  // it: that thread is woken with Shutdown and joined first.
  virtual void Close() = 0;
  // Any thread: ends both directions and wakes a receive blocked in another
  // thread, but keeps the descriptor until Close.
  virtual void Shutdown() = 0;
  virtual bool IsOpen() const = 0;
  // The proxy-script answers of the set-up, shared with the peer sockets
  // (an implementation without discovery ignores them).
  virtual void ShareProxyScriptAnswers(transport::ProxyScriptAnswers*) {}
  // Forgets them, if they are the ones it shares.
  virtual void StopSharingProxyScriptAnswers(const transport::ProxyScriptAnswers*) {}
};

// Gets a blastsock ready for Connect the way every connection of a session is
// prepared: tunnelling mode 0 with proxy discovery.
void PrepareForConnect(transport::blastsock& sock);

// The relay channel over the session's relay blastsock.
class BlastsockRelayChannel : public RelayChannel {
 public:
  explicit BlastsockRelayChannel(transport::blastsock& sock) : sock_(sock) {}

  bool Connect(const std::string& host, int port) override;
  bool KeyExchange(const transport::RsaKeyPair& keyPair) override;
  bool Send(const void* data, size_t n) override;
  bool Recv(void* data, size_t n) override;
  std::string LocalAddress() override;
  void SetReceiveTimeout(int seconds) override;
  void Close() override;
  void Shutdown() override;
  bool IsOpen() const override;
  void ShareProxyScriptAnswers(transport::ProxyScriptAnswers* answers) override {
    sock_.ShareProxyScriptAnswers(answers);
  }
  void StopSharingProxyScriptAnswers(const transport::ProxyScriptAnswers* answers) override {
    if (sock_.sharedProxyScriptAnswers() == answers) sock_.ShareProxyScriptAnswers(nullptr);
  }

  transport::blastsock& socket() { return sock_; }

 private:
  transport::blastsock& sock_;
};

}  // namespace zarvik::establishment
