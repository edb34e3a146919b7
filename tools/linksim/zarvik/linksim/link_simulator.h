// LinkSimulator: forwards every TCP connection accepted on a loopback port to
// a target, each direction through a model of a slow link: a bottleneck queue
// of bounded size drained by a token bucket at the link's rate, then a delay
// line that holds each chunk for the one-way delay plus jitter.  Bytes are
// never dropped or reordered.  While a direction's bottleneck queue is full
// linksim stops reading from its sender, so the sender feels back-pressure as
// it would behind a real slow link.
//
// One thread runs everything (Run): poll over the sockets with the earliest
// timer as its timeout.  Control connections take one command per line and
// answer one line, "ok ..." or "error: ...":
//   stall up|down SECONDS   forward nothing in that direction for that long
//                           (0 ends a stall at once)
//   reset                   reset every forwarded connection (RST both ways)
//   close up|down           shut down writing toward the host (up) or the
//                           client (down) on every connection
//   set delay|rate|jitter VALUE
//   stats                   bytes delivered each way, connections
// "up" is client to target, "down" target to client.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zarvik::linksim {

struct LinkConfig {
  std::chrono::microseconds delay{0};   // one way, each direction
  std::chrono::microseconds jitter{0};  // extra delay per chunk, 0..jitter
  uint64_t rateBits = 0;                // bits per second, 0: no limit
  uint64_t queueBytes = 256 * 1024;     // bottleneck queue of each direction
  std::string targetHost = "127.0.0.1";
  uint16_t targetPort = 0;
};

class LinkSimulator {
 public:
  explicit LinkSimulator(LinkConfig config);
  ~LinkSimulator();
  LinkSimulator(const LinkSimulator&) = delete;
  LinkSimulator& operator=(const LinkSimulator&) = delete;

  // Opens the forwarding and (controlPort >= 0) the control listener on
  // 127.0.0.1; 0 lets the kernel choose.  False when either cannot be opened.
  bool Listen(uint16_t listenPort, int controlPort);
  uint16_t listenPort() const { return listenPort_; }
  uint16_t controlPort() const { return controlPort_; }

  // Runs the event loop until Stop is called (from a signal handler too).
  void Run();
  void Stop();

  // Runs one control command and returns its answer line.  Run's thread only.
  std::string Command(const std::string& line);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t listenPort_ = 0;
  uint16_t controlPort_ = 0;
};

}  // namespace zarvik::linksim
