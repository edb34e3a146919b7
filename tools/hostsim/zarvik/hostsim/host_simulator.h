// The host's side of the QFP protocol, for tests, benchmarks and the demo:
// version, authentication, initialisation, answers to the viewer's messages,
// a scripted sequence of server messages, and screen updates of a synthetic
// desktop that changes over time.  It serves one session on two connected
// (and keyed) blastsocks: the control stream and the update stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zarvik/encoders/encoder.h"
#include "zarvik/framebuffer/pixel_format.h"
#include "zarvik/transport/blastsock.h"

namespace zarvik::hostsim {

using Bytes = std::vector<uint8_t>;

struct HostConfig {
  int major = 3, minor = 8;
  // Bytes 8-11 of the version message (after the 8-character text).
  std::string versionTail = std::string(4, '\0');
  int authScheme = 2;  // 0 refuse, 1 none, 2 challenge
  std::string password = "secret";
  std::string refusalReason = "Connection refused";
  // Result sent after a wrong response: 1 (try again) or 2 (too many tries).
  uint32_t wrongPasswordResult = 1;
  uint16_t width = 640, height = 480;
  fb::PixelFormat format = fb::PixelFormat::TrueColour32();
  std::string name = "hostsim";
  uint8_t modeA = 0, modeB = 0;
  uint16_t modeC = 0;
  uint8_t captureMode = 0;
  uint8_t caps = 0x03;
  // Server messages sent on the control stream right after initialisation,
  // as they stand (malformed ones included).
  std::vector<Bytes> controlScript;
  // Raw bytes sent on the update stream after initialisation.
  std::vector<Bytes> updateScript;
  // Incremental updates: CopyRect for the moved band plus Raw for the new
  // strip; off: every update is Raw of the whole requested area.
  bool useCopyRect = true;
  // Full-screen Raw updates only, for throughput measurements.
  bool alwaysFull = false;
  // Every byte the viewer sends, as records: stream letter ('C' control,
  // 'U' update), 32-bit big-endian length, the message bytes.
  std::string recordPath;
};

// What a served session did.
struct HostStats {
  std::atomic<uint64_t> updatesSent{0};
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> keyEvents{0};
  std::atomic<uint64_t> pointerEvents{0};
  std::atomic<bool> authenticated{false};
  std::atomic<bool> quitReceived{false};
  std::atomic<int> lastClientType{-1};
};

class HostSimulator {
 public:
  explicit HostSimulator(HostConfig config);
  ~HostSimulator();
  HostSimulator(const HostSimulator&) = delete;
  HostSimulator& operator=(const HostSimulator&) = delete;

  // Serves one session; returns when the viewer goes away or the handshake
  // ends it (refusal, wrong password).  The sockets stay the caller's.
  void Serve(transport::blastsock& control, transport::blastsock& update);

  const HostStats& stats() const { return stats_; }
  // The synthetic desktop at frame n: a gradient with a bright band that
  // moves down one row per frame.
  static enc::Image Desktop(int w, int h, uint64_t frame);
  // Length of a client message of this type whose first `have` bytes are
  // known, or 0 when more bytes are needed to tell (have too short); -1 for
  // an unknown type.
  static long ClientMessageLength(const uint8_t* bytes, size_t have);

 private:
  bool Handshake();
  void ControlReader();
  void UpdateReader();
  bool ReadClientMessage(transport::blastsock& s, char stream, Bytes& msg);
  void Record(char stream, const Bytes& msg);
  void SendUpdate(bool incremental, int x, int y, int w, int h);

  HostConfig config_;
  HostStats stats_;
  transport::blastsock* control_ = nullptr;
  transport::blastsock* update_ = nullptr;
  std::mutex recordLock_;
  FILE* record_ = nullptr;
  std::mutex encodeLock_;
  fb::PixelFormat clientFormat_;
  enc::Image desktop_;
  uint64_t frame_ = 0;
};

}  // namespace zarvik::hostsim
