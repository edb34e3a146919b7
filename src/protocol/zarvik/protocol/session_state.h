// What the threads of one session share.  Every value has one writing thread
// (named beside it); every other thread reads it through an atomic.  Values
// fixed by the handshake are written before the reader threads start and
// never again, so the thread start publishes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace zarvik::protocol {

// The host as the handshake found it.  Written by the connection sequence
// before the readers start; read-only afterwards.
struct HostInfo {
  int major = 0, minor = 0;
  bool extendedProtocol = false;
  uint8_t caps = 0;  // ServerInit capability byte; bit 0 allows input
  std::string desktopName;
  bool desktopNameRead = false;

  bool above33() const { return major > 3 || (major == 3 && minor > 3); }
  bool atLeast34() const { return major > 3 || (major == 3 && minor >= 4); }
  // Rectangle headers carry four more bytes from minor version 8 on.
  bool longRectHeaders() const { return minor >= 8; }
};

// The host's server mode, as ServerInit and message 5 report it.
struct ServerMode {
  uint8_t a = 0;
  bool b = false;
  uint16_t c = 0;
  bool driverMode = false;
};

class SessionState {
 public:
  // ---- Lifecycle flags.
  // Set by whoever ends the session; only ever goes from false to true.
  bool closing() const { return closing_.load(std::memory_order_acquire); }
  void SetClosing() { closing_.store(true, std::memory_order_release); }
  // Set when a socket fails or the session closes (any thread); set true by
  // the control loop when it starts.
  bool connected() const { return connected_.load(); }
  void SetConnected(bool on) { connected_.store(on); }
  // The control loop has started (control thread).
  bool running() const { return running_.load(); }
  void SetRunning() { running_.store(true); }
  // While set, a socket failure does not ask the window to close (window thread).
  bool sessionRestore() const { return sessionRestore_.load(); }
  void SetSessionRestore(bool on) { sessionRestore_.store(on); }
  // The host blocks input (control thread, message 14).
  bool inputBlocked() const { return inputBlocked_.load(); }
  void SetInputBlocked(bool on) { inputBlocked_.store(on); }
  // Input control is off: no key or pointer event goes to the host (window
  // thread; the windows start it from the command line).
  bool controlOff() const { return controlOff_.load(); }
  void SetControlOff(bool off) { controlOff_.store(off); }
  // No update requests while set (window thread).
  bool dormant() const { return dormant_.load(); }
  void SetDormant(bool on) { dormant_.store(on); }
  // The reader loops have ended (each loop its own).
  bool controlLoopEnded() const { return controlLoopEnded_.load(); }
  void SetControlLoopEnded() { controlLoopEnded_.store(true); }
  bool updateLoopEnded() const { return updateLoopEnded_.load(); }
  void SetUpdateLoopEnded() { updateLoopEnded_.store(true); }

  // The ANSI code page of the host's texts: taken from the options before
  // the handshake (sequence thread), then changed by them (window thread).
  int hostCodePage() const { return hostCodePage_.load(); }
  void SetHostCodePage(int codePage) { hostCodePage_.store(codePage); }

  // ---- Viewing.
  // 1: the viewer asks for every update; 2, 3: the host pushes (window thread).
  int viewLevel() const { return viewLevel_.load(); }
  // Sets the level; a change arms the one-shot request of the next update.
  void SetViewLevel(int level) {
    if (viewLevel_.exchange(level) != level) oneShotUpdateRequest_.store(true);
  }
  // Taken by the update thread after an update: true once per arming.
  bool TakeOneShotUpdateRequest() { return oneShotUpdateRequest_.exchange(false); }

  // The remote desktop's size: written by the connection sequence, then by
  // whichever reader brings a new size (UpdateChannel serialises the two).
  int desktopWidth() const { return desktopWidth_.load(); }
  int desktopHeight() const { return desktopHeight_.load(); }
  void SetDesktopSize(int w, int h) {
    desktopWidth_.store(w);
    desktopHeight_.store(h);
  }

  // Remote monitors (control thread, message 40).
  int monitorCount() const { return monitorCount_.load(); }
  void SetMonitorCount(int n) { monitorCount_.store(n); }

  // The remote cursor image (control thread, message 39): kind 1 names a
  // standard cursor by the low 16 bits of the id.
  int remoteCursorKind() const { return remoteCursorKind_.load(); }
  uint32_t remoteCursorId() const { return remoteCursorId_.load(); }
  void SetRemoteCursor(int kind, uint32_t id) {
    remoteCursorId_.store(id);
    remoteCursorKind_.store(kind);
  }

  // The server mode.  Two values, each with one writer: what the host
  // reports (the connection sequence, then the control thread: messages 5
  // and 7) and what the technician chooses (window thread: the options).
  // Each is one atomic word stamped when written; the later one is the mode.
  ServerMode serverMode() const { return Unpack(Latest()); }
  // The host's report: the whole mode (ServerInit, message 5).
  void ReportServerMode(const ServerMode& m) { hostMode_.store(Pack(m, NextStamp())); }
  // The host's report of its capture mode alone (message 7): the mode as it
  // stands with that changed.
  void ReportDriverMode(bool on) {
    ServerMode m = serverMode();
    m.driverMode = on;
    ReportServerMode(m);
  }
  // The technician's choice (window thread).
  void ChooseServerMode(const ServerMode& m) { chosenMode_.store(Pack(m, NextStamp())); }

 private:
  std::atomic<bool> closing_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> sessionRestore_{false};
  std::atomic<bool> inputBlocked_{false};
  std::atomic<bool> dormant_{false};
  std::atomic<bool> controlOff_{false};
  std::atomic<bool> controlLoopEnded_{false};
  std::atomic<bool> updateLoopEnded_{false};
  std::atomic<int> hostCodePage_{1252};
  std::atomic<int> viewLevel_{1};
  std::atomic<bool> oneShotUpdateRequest_{false};
  std::atomic<int> desktopWidth_{0};
  std::atomic<int> desktopHeight_{0};
  std::atomic<int> monitorCount_{0};
  std::atomic<int> remoteCursorKind_{0};
  std::atomic<uint32_t> remoteCursorId_{0};
  // Mode words: the stamp in the high 32 bits, then driver (bit 25), b (bit
  // 24), a (bits 16-23) and c (bits 0-15).
  static uint64_t Pack(const ServerMode& m, uint32_t stamp) {
    return uint64_t(stamp) << 32 | uint64_t(m.driverMode) << 25 | uint64_t(m.b) << 24 |
           uint64_t(m.a) << 16 | m.c;
  }
  static ServerMode Unpack(uint64_t w) {
    ServerMode m;
    m.c = uint16_t(w);
    m.a = uint8_t(w >> 16);
    m.b = (w >> 24) & 1;
    m.driverMode = (w >> 25) & 1;
    return m;
  }
  uint64_t Latest() const {
    const uint64_t host = hostMode_.load(), chosen = chosenMode_.load();
    return (chosen >> 32) > (host >> 32) ? chosen : host;
  }
  uint32_t NextStamp() { return modeStamp_.fetch_add(1) + 1; }
  std::atomic<uint64_t> hostMode_{0};
  std::atomic<uint64_t> chosenMode_{0};
  std::atomic<uint32_t> modeStamp_{0};
};

}  // namespace zarvik::protocol
