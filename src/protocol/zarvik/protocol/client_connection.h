// One remote session: the three sockets, the protocol state, the local
// framebuffer and its decoders, and the two reader threads.  Run walks the
// connection sequence on the caller's thread (a session thread, never the
// window thread: its sockets block) and returns once both reader loops run.
//
// Lifetime: the reader threads are members and the destructor closes both
// peer sockets and joins them, so no reader can still be inside the object
// when it goes away.  The destructor must therefore not run on a reader
// thread; the window layer ends a session by posting to the entry thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zarvik/session/exceptions.h"
#include "zarvik/session/session.h"
#include "zarvik/session/viewer_options.h"
#include "zarvik/establishment/establishment_context.h"
#include "zarvik/establishment/relay_channel.h"
#include "zarvik/framebuffer/framebuffer.h"
#include "zarvik/framebuffer/in_stream.h"
#include "zarvik/framebuffer/pixel_format.h"
#include "zarvik/framebuffer/rectangle_decoder.h"
#include "zarvik/platform/messages.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/protocol/session_ui.h"
#include "zarvik/transport/blastsock.h"
#include "zarvik/transport/rsa_key_pair.h"

namespace zarvik::protocol {

// Window messages and timers of the session.
inline constexpr uint32_t WM_REQUEST_UPDATE = 1027;  // view: send the next update request
inline constexpr uintptr_t kByteRateTimer = 10;      // view timer, 1000 ms
inline constexpr unsigned kByteRateTimerMs = 1000;
inline constexpr uintptr_t kKeepAliveTimer = 20;  // view timer, 30000 ms
inline constexpr unsigned kKeepAliveTimerMs = 30000;

// Connection types chosen by the relay server.
inline constexpr int QMS_C_CTOS = 341;
inline constexpr int QMS_C_STOC = 342;
inline constexpr int QMS_C_CSTOQMS = 343;

// Bounds on lengths announced by the host, checked before anything is
// allocated for them.
// A desktop name or a refusal reason is a line of text; 64 KiB is far more
// than any host sends.
inline constexpr uint32_t kMaxNameLength = 64 * 1024;
// Clipboard text and messages that are skipped by their length: the longest
// frame the transport accepts, since such a message arrives in one frame.
inline constexpr uint32_t kMaxMessageLength = transport::blastsock::kMaxFrameLength;
// The network and DIB buffers never grow beyond the longest frame plus slack.
inline constexpr size_t kMaxBufferSize = size_t(transport::blastsock::kMaxFrameLength) + 4096;

// Feature handlers that other parts of the viewer fill in.  Each receives the
// whole message as read from the control stream (type byte included) or, for
// the messages whose rest is read by the feature itself, is called to read it.
struct FeatureHooks {
  std::function<void(const std::string&)> clipboardText;  // type 3
  std::function<void(const Bytes&)> message;              // 6, 8, 9, 11, 12, 25 (whole message)
  // 15, 16, 19, 33: reads the whole message, type byte included (the loop
  // only peeked at it).
  std::function<void(uint8_t type)> featureReads;
  std::function<void(bool blocked)> inputBlocked;                      // 14: overlay on / off
  std::function<void(const std::string& text)> resultBox;              // 26 code 11
  std::function<void(int kind, uint32_t id)> remoteCursor;             // 39
  std::function<void(int count)> monitors;                             // 40
  std::function<void()> bell;                                          // 2: the sound
  std::function<void(uint8_t type, uint32_t value)> reconnectRefused;  // 13, 38 with result 0
  std::function<void()> consoleNotify;  // 41 with flag 1 and a console
};

class ClientConnection : public Session, public ViewerOptionsOwner {
 public:
  struct Config {
    SessionOwner* app = nullptr;             // null: not registered with any application
    SessionUi* ui = nullptr;              // null: a headless UI of the session's own
    platform::EntryLoop* loop = nullptr;  // null: the app's loop, else a headless one
    // Lent key pair; null: the session generates its own.
    const transport::RsaKeyPair* keyPair = nullptr;
    std::vector<std::string> argv;  // null app: the program's arguments
  };

  explicit ClientConnection(const Config& config);
  ~ClientConnection() override;
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // ---- Session
  void Run() override;
  // Run's steps from the socket options on, for peer sockets already
  // connected and keyed (Run calls it after the relay dialogue and Connect).
  void RunProtocol();
  ViewerOptions& options() override { return options_; }
  // ---- ViewerOptionsOwner
  void RequestFormatChange() override;

  // Called by the frame window on close; announce when the user closed it.
  void SendQuit(bool announce);
  // Ends both reader threads and waits for them (idempotent).
  void StopReaders();
  void StartReaders();
  void StartUpdateReader();

  // ---- Exact reads and writes
  void ReadControlExact(void* buffer, size_t n);
  void ReadExact(void* buffer, size_t n);
  // Reads n bytes (if any) into buffer and terminates them: buffer holds n + 1.
  void ReadString(char* buffer, size_t n);
  // False when the socket failed (the session is then being closed).
  bool WriteExact(const void* buffer, size_t n);
  // Holds back every other control-stream write while a message that takes
  // several writes goes out (a print job sent from the window thread while a
  // reader thread asks for an update).  Re-entrant for WriteExact.
  std::unique_lock<std::recursive_mutex> LockControlWrites() {
    return std::unique_lock<std::recursive_mutex>(controlWriteLock_);
  }
  void WriteInputExact(const void* buffer, size_t n);
  void ReadRelayExact(void* buffer, size_t n);
  void WriteRelayExact(const void* buffer, size_t n);
  bool WriteExact(const Bytes& b) { return WriteExact(b.data(), b.size()); }
  void WriteInputExact(const Bytes& b) { WriteInputExact(b.data(), b.size()); }
  // Grows a buffer to hold n bytes (contents are not kept).
  void EnsureNetBuffer(size_t n);
  void EnsureDibBuffer(size_t n);
  size_t netBufferSize() const { return netBuffer_.size(); }
  size_t dibBufferSize() const { return dibBuffer_.size(); }
  uint8_t* netBuffer() { return netBuffer_.data(); }
  uint8_t* dibBuffer() { return dibBuffer_.data(); }
  std::mutex& netBufferLock() { return netBufferLock_; }
  // View timer 10: logs and resets the per-second counters.
  void OnByteRateTimer();
  // View timer 20: keep-alive on both streams.
  void OnKeepAliveTimer();

  uint64_t controlReceived() const { return controlReceived_.load(); }
  uint64_t controlReceivedThisSecond() const { return controlReceivedSecond_.load(); }
  uint64_t updateReceived() const { return updateReceived_.load(); }
  uint64_t updateReceivedThisSecond() const { return updateReceivedSecond_.load(); }
  uint64_t controlSent() const { return controlSent_.load(); }
  uint64_t updateSent() const { return updateSent_.load(); }

  // ---- Handshake
  void SetSocketOptions();
  void NegotiateProtocolVersion();
  void Authenticate();
  void SendClientInit();
  void ReadServerInit();

  // ---- Pixel format, encodings, update requests
  void SetupPixelFormat();
  void SendFormatAndEncodings();
  void SendFramebufferUpdateRequest(int x, int y, int w, int h, bool incremental);
  void RequestFullUpdate();
  void RequestIncrementalUpdate();
  void SendAppropriateFramebufferUpdateRequest();
  void UseColours256();
  void UseQualityNormal();
  void UseQualityBest();

  // ---- Client messages (stream chosen here)
  void SendKeyEvent(bool down, uint8_t capsIndicator, uint32_t keysym);
  void SendPointerEvent(uint8_t buttonMask, int x, int y);
  void SendClientCutText(const std::string& text);
  void SendHostHidden(bool hidden);   // type 23, hosts 3.4 and later
  void SendViewLevel(uint8_t level);  // type 24, hosts 3.4 and later
  void SendServerModeEcho();          // type 9 from the option set
  // Any other control-stream message, built by client_messages.h.
  void SendControl(const Bytes& message) { WriteExact(message); }

  // ---- Message loops
  void ControlLoop();
  void UpdateLoop();
  void HandleFramebufferUpdate();
  void SetDormant(bool flag);
  // The host version says rectangle headers are 16 bytes.
  bool longRectHeaders() const { return serverMinor >= 8; }
  // Builds the window title from the desktop name and the mode text.
  std::string BuildTitle(const std::string& modeText) const;
  std::string ModeText(uint8_t captureByte, bool* driverMode) const;

  // ---- Accessors
  transport::blastsock& socket1() { return socket1_; }
  transport::blastsock& socket2() { return socket2_; }
  transport::blastsock& relaySocket() { return relaySocket_; }
  establishment::EstablishmentContext& context() { return *ctx_; }
  SessionUi& ui() { return *ui_; }
  fb::Framebuffer& framebuffer() { return framebuffer_; }
  fb::RectangleDecoder& decoder() { return *decoder_; }
  FeatureHooks& hooks() { return hooks_; }
  bool controlLoopRunning() const { return running.load(); }

  // ---- Protocol state (read by the windows and the features)
  int serverMajor = 0, serverMinor = 0;
  bool extendedProtocol = false;
  struct ServerInit {
    uint16_t width = 0, height = 0;
    fb::PixelFormat format;
    uint32_t nameLength = 0;
    uint8_t captureMode = 0;
  } serverInit;
  std::string desktopName;
  bool desktopNameRead = false;
  fb::PixelFormat requestedFormat;
  int bytesPerPixel = 0;
  uint8_t serverCaps = 0;
  std::atomic<bool> closing{false};
  std::atomic<bool> running{false};
  std::atomic<bool> connected{false};
  std::atomic<bool> sessionRestore{false};
  std::atomic<bool> inputBlocked{false};
  std::atomic<bool> dormant{false};
  std::atomic<bool> formatChangePending{false};
  // Set while a clipboard text or file list is being written (no keep-alive).
  std::atomic<bool> clipboardSending{false};
  // Set when a reader loop has ended (for whoever waits on the session).
  std::atomic<bool> controlLoopEnded{false};
  std::atomic<bool> updateLoopEnded{false};
  int viewLevel = 1;
  std::atomic<bool> oneShotUpdateRequest{false};
  int monitorCount = 0;
  uint32_t remoteCursorId = 0;
  int remoteCursorKind = 0;

 private:
  void Init(const Config& config);
  void PostClose();
  void PostToView(uint32_t message, uintptr_t wParam, intptr_t lParam);
  void PostToFrame(uint32_t message, uintptr_t wParam, intptr_t lParam);
  void HandleControlMessage(uint8_t type);
  void SkipMessage();
  void ReadDesktopResize();
  void ReadModeUpdate();
  void ReadTitle();
  void ReadReconnectAnswer(uint8_t type);
  void ReadFixedAndHook(size_t size);
  void CreateLocalFramebuffer(int w, int h);

  SessionOwner* app_;
  bool registered_ = false;
  std::unique_ptr<HeadlessSessionUi> ownUi_;
  SessionUi* ui_;
  std::unique_ptr<platform::HeadlessEntryLoop> ownLoop_;
  ViewerOptions options_;
  transport::blastsock socket1_;
  transport::blastsock socket2_;
  transport::blastsock relaySocket_;
  transport::RsaKeyPair keyPair_;
  std::unique_ptr<establishment::BlastsockRelayChannel> relayChannel_;
  std::unique_ptr<establishment::EstablishmentContext> ctx_;

  std::recursive_mutex controlWriteLock_;
  std::mutex netBufferLock_;
  std::vector<uint8_t> netBuffer_;
  std::vector<uint8_t> dibBuffer_;

  std::atomic<uint64_t> controlReceived_{0}, controlReceivedSecond_{0};
  std::atomic<uint64_t> updateReceived_{0}, updateReceivedSecond_{0};
  std::atomic<uint64_t> controlSent_{0}, updateSent_{0};

  fb::Framebuffer framebuffer_;
  std::unique_ptr<fb::RectangleDecoder> decoder_;
  FeatureHooks hooks_;

  std::mutex threadsLock_;
  std::thread controlThread_;
  std::thread updateThread_;
};

}  // namespace zarvik::protocol
