// A relay server, a forward server and a host (by default the minimal one)
// wired together, so one viewer can play a whole connection type end to end on loopback.
#pragma once

#include <memory>

#include "zarvik/relaysim/forward_server.h"
#include "zarvik/relaysim/host_side.h"
#include "zarvik/relaysim/mini_host.h"
#include "zarvik/relaysim/relay_server.h"

namespace zarvik::relaysim {

class Scenario {
 public:
  // config.connectionType decides the host's part: 341 the host listens and
  // the relay names its port; 342 the host connects to the viewer once the
  // relay has its QMS_C_OK; 343 both meet at the forward server.
  explicit Scenario(RelayConfig config);
  // The same with another host playing the host's part (the QFP host
  // simulator); it must outlive the scenario.
  Scenario(RelayConfig config, HostSide& host);
  ~Scenario();
  // The relay listens on relayPort of the loopback address (0: any free port).
  bool Start(uint16_t relayPort = 0);
  void Stop();

  RelayServer& relay() { return *relay_; }
  ForwardServer& forward() { return forward_; }
  HostSide& host() { return *host_; }
  const RelayConfig& config() const { return config_; }

 private:
  RelayConfig config_;
  ForwardServer forward_;
  MiniHost mini_;
  HostSide* host_ = &mini_;
  std::unique_ptr<RelayServer> relay_;
};

}  // namespace zarvik::relaysim
