// The host's part in a relayed session, as the relay and forward servers set
// it in motion: listen for the viewer (direct type), connect to the viewer
// (reverse type) or meet the viewer at the forward server (forwarded type).
// The minimal host of the connection tests and the QFP host simulator both
// play it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zarvik::relaysim {

class HostSide {
 public:
  virtual ~HostSide() = default;

  // Direct type: listen on address:port (0 = any) and accept both sockets.
  virtual bool Listen(const std::string& address, uint16_t port) = 0;
  virtual uint16_t port() const = 0;
  // Reverse type: connect both sockets to the viewer.
  virtual void ConnectIn(const std::string& host, uint16_t port) = 0;
  // Forwarded type: meet the viewer at the forward server.
  virtual void ConnectViaForward(const std::string& host, uint16_t port, uint32_t serverNum) = 0;

  // Both sockets keyed with the viewer.
  virtual bool WaitReady(std::chrono::milliseconds timeout = std::chrono::seconds(20)) = 0;
  // The viewer has let go of both sockets (or they failed).
  virtual bool WaitPeerClosed(std::chrono::milliseconds timeout) = 0;
  virtual void Stop() = 0;
};

}  // namespace zarvik::relaysim
