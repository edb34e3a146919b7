// The host's ends of the two peer connections, for each connection type the
// relay can prescribe, and a host that serves a QFP session over them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "zarvik/hostsim/host_simulator.h"
#include "zarvik/relaysim/host_side.h"
#include "zarvik/transport/blastsock.h"

namespace zarvik::hostsim {

// Direct type: the viewer connects; its first connection is the control
// stream.
bool AcceptViewer(transport::Socket& listener, transport::blastsock& s1, transport::blastsock& s2);
// Reverse type: the host connects both sockets to the viewer's listening
// port, trying again until `patience` runs out while nobody listens yet.
bool ConnectToViewer(const std::string& host, uint16_t port, transport::blastsock& s1,
                     transport::blastsock& s2, std::chrono::milliseconds patience);
// Forwarded type: each socket connects to the forward server, exchanges keys
// with it (the server creates the key) and names the session with
// P2P_C_SERVERNUM (620 on the first socket, 621 on the second).  What
// follows on the sockets is the viewer's.
bool MeetViewerAtForward(const std::string& host, uint16_t port, uint32_t serverNum,
                         transport::blastsock& s1, transport::blastsock& s2,
                         std::chrono::milliseconds patience);
// The key exchange with the viewer on both sockets, in order; the host
// creates the session keys.
bool KeyWithViewer(transport::blastsock& s1, transport::blastsock& s2);

// A QFP host simulator that takes the host's part in a relayed session.
class PeerHost : public relaysim::HostSide {
 public:
  explicit PeerHost(HostConfig config);
  ~PeerHost() override;

  bool Listen(const std::string& address, uint16_t port) override;
  uint16_t port() const override { return port_; }
  void ConnectIn(const std::string& host, uint16_t port) override;
  void ConnectViaForward(const std::string& host, uint16_t port, uint32_t serverNum) override;
  bool WaitReady(std::chrono::milliseconds timeout = std::chrono::seconds(20)) override;
  bool WaitPeerClosed(std::chrono::milliseconds timeout) override;
  void Stop() override;

  HostSimulator& simulator() { return simulator_; }

 private:
  void Run(std::function<bool()> connect);

  HostSimulator simulator_;
  transport::Socket listener_;
  transport::blastsock socket1_, socket2_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool keyed_ = false;
  bool done_ = false;
};

}  // namespace zarvik::hostsim
