// The N2N forward server: both peers connect to it twice, exchange keys with
// it, name their session by server_num (620 on the first socket, 621 on the
// second), and from then on the server joins each socket to the other side's
// socket of the same number and relays the bytes both ways untouched.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zarvik/transport/blastsock.h"

namespace zarvik::relaysim {

class ForwardServer {
 public:
  struct Arrival {
    bool keyed = false;
    std::vector<uint8_t> message;  // the 52-byte P2P_C_SERVERNUM, decrypted
    uint16_t code = 0;
    uint32_t serverNum = 0;
  };

  ForwardServer();
  ~ForwardServer();
  ForwardServer(const ForwardServer&) = delete;
  ForwardServer& operator=(const ForwardServer&) = delete;

  bool Start(const std::string& address = "127.0.0.1", uint16_t port = 0);
  uint16_t port() const { return port_; }
  void Stop();

  std::vector<Arrival> arrivals() const;
  size_t pairs() const;
  // Waits until `count` pairs are joined.
  bool WaitPairs(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until `count` pairs have ended (either side closed).
  bool WaitPairsClosed(size_t count, std::chrono::milliseconds timeout);

 private:
  struct Connection;
  void AcceptLoop();
  void Serve(Connection& c);
  void Pump(Connection& from, Connection& to);

  transport::Socket listener_;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::list<std::unique_ptr<Connection>> connections_;
  std::vector<Arrival> arrivals_;
  size_t pairs_ = 0;
  size_t pumpsEnded_ = 0;
  bool stopping_ = false;
};

}  // namespace zarvik::relaysim
