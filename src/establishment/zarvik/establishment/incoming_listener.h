// One listener of the relay server's incoming test: a socket listening on all
// interfaces on one port that accepts a single connection, closes it and
// ends.  The relay dialogue never waits for it; the viewer releases a
// listener the server did not reach by connecting to it itself.
//
// The listening socket is opened before the port is announced to the server,
// so the server's test cannot arrive before the listen.  The thread belongs to
// this object: it also ends when the object goes (or after kMaxWaitSeconds), so
// it never outlives its socket nor lingers on a port nobody will reach.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "zarvik/transport/socket.h"

namespace zarvik::establishment {

class IncomingListener {
 public:
  static constexpr int kMaxWaitSeconds = 120;

  IncomingListener() = default;
  ~IncomingListener();
  IncomingListener(const IncomingListener&) = delete;
  IncomingListener& operator=(const IncomingListener&) = delete;

  // SO_REUSEADDR, bind to every interface on port, listen, then accept on a
  // thread of its own.  False (nothing runs) when a step fails.
  bool Start(uint16_t port);
  // Ends the thread if it still waits and joins it.
  void Stop();

  bool running() const { return thread_.joinable() && !finished_.load(); }
  bool finished() const { return finished_.load(); }
  // Connections accepted (0 or 1).
  int accepted() const { return accepted_.load(); }
  uint16_t port() const { return port_; }

 private:
  void Run();

  transport::Socket listener_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> finished_{false};
  std::atomic<int> accepted_{0};
  uint16_t port_ = 0;
};

}  // namespace zarvik::establishment
