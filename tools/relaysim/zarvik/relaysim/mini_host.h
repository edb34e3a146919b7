// The host's end of the two peer connections, just far enough for the viewer's
// connection set-up: it connects or accepts as the connection type says,
// takes the key creator's role in the exchange with the viewer, and sends one
// framed greeting on each socket ("HOST1" on the first, "HOST2" on the
// second) so the viewer can prove both sockets are keyed with the right peer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "zarvik/relaysim/host_side.h"
#include "zarvik/transport/blastsock.h"
#include "zarvik/transport/rsa_key_pair.h"

namespace zarvik::relaysim {

class MiniHost : public HostSide {
 public:
  MiniHost();
  ~MiniHost() override;
  MiniHost(const MiniHost&) = delete;
  MiniHost& operator=(const MiniHost&) = delete;

  // Direct type: listen on address:port (0 = any) and accept both sockets.
  bool Listen(const std::string& address = "127.0.0.1", uint16_t port = 0) override;
  uint16_t port() const override { return port_; }
  // Reverse type: connect both sockets to the viewer.
  void ConnectIn(const std::string& host, uint16_t port) override;
  // Forwarded type: meet the viewer at the forward server.
  void ConnectViaForward(const std::string& host, uint16_t port, uint32_t serverNum) override;

  // Both sockets keyed with the viewer and greeted.
  bool WaitReady(std::chrono::milliseconds timeout = std::chrono::seconds(20)) override;
  // The viewer has closed both sockets (or they failed).  Stopping earlier
  // would reset the connections and could lose greetings not yet read.
  bool WaitPeerClosed(std::chrono::milliseconds timeout) override;
  int keyedSockets() const { return keyed_.load(); }
  void Stop() override;

 private:
  void Finish(transport::blastsock& sock, const char* greeting);
  void Worker(std::function<bool()> body);

  transport::blastsock listener_;
  transport::blastsock socket1_;
  transport::blastsock socket2_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<int> keyed_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool done_ = false;
};

}  // namespace zarvik::relaysim
