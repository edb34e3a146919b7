// One remote session: the three sockets, the connection sequence, and the
// parts that run once it is done — the control channel (control stream and
// its loop), the update channel (update stream, framebuffer, decoders) and
// the state their threads share.  Run walks the connection sequence on the
// caller's thread (a session thread, never the window thread: its sockets
// block) and returns once both reader loops run.
//
// Every message to the host goes through the streams' writers (StreamWriter),
// so no thread that posts one waits on the network.  Failures of the loops,
// the writers and the sequence go to the session's lifecycle owner with their
// reason; without one the frame is asked to close, as a plain session does.
//
// Lifetime: the reader and writer threads are members and StopReaders (also
// run by the destructor) shuts both peer sockets down and joins them, so no
// thread can still be inside the object when it goes away.  It must therefore
// not run on a reader thread; the window layer ends a session from the entry
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zarvik/establishment/establishment_context.h"
#include "zarvik/establishment/relay_channel.h"
#include "zarvik/establishment/relay_messages.h"
#include "zarvik/framebuffer/framebuffer.h"
#include "zarvik/framebuffer/pixel_format.h"
#include "zarvik/platform/messages.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/protocol/control_channel.h"
#include "zarvik/protocol/limits.h"
#include "zarvik/protocol/session_state.h"
#include "zarvik/protocol/session_ui.h"
#include "zarvik/protocol/update_channel.h"
#include "zarvik/session/exceptions.h"
#include "zarvik/session/session.h"
#include "zarvik/session/session_end.h"
#include "zarvik/session/viewer_options.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/transport/blastsock.h"
#include "zarvik/transport/rsa_key_pair.h"

namespace zarvik::protocol {

// Connection types chosen by the relay server (the relay dialogue's names).
using establishment::QMS_C_CSTOQMS;
using establishment::QMS_C_CTOS;
using establishment::QMS_C_STOC;

class ClientConnection : public ViewerOptionsOwner {
 public:
  struct Config {
    SessionOwner* app = nullptr;          // null: not part of any application
    SessionUi* ui = nullptr;              // null: a headless UI of the session's own
    platform::EntryLoop* loop = nullptr;  // null: the app's loop, else a headless one
    // Lent key pair; null: the session generates its own.
    const transport::RsaKeyPair* keyPair = nullptr;
    std::vector<std::string> argv;  // null app: the program's arguments
    // Where failures go; null: the frame is asked to close (WM_CLOSE 1).
    SessionLifecycle* lifecycle = nullptr;
    // How long a write may make no progress before the host counts as gone.
    std::chrono::milliseconds stallLimit = StreamWriter::kDefaultStallLimit;
  };

  explicit ClientConnection(const Config& config);
  ~ClientConnection() override;
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // ---- The connection sequence (session thread).
  void Run();
  // Run's steps from the socket options on, for peer sockets already
  // connected and keyed (Run calls it after the relay dialogue and Connect).
  void RunProtocol();
  void SetSocketOptions();
  void NegotiateProtocolVersion();
  void Authenticate();
  void SendClientInit();
  void ReadServerInit();
  // Chooses the pixel format and encodings from the options and sends them.
  void SendFormatAndEncodings();

  // The options of this session.  The window thread owns them; other threads
  // take what they need when a change is asked for.
  ViewerOptions& options() { return options_; }
  // ---- ViewerOptionsOwner: a quality preset changed the options.
  void RequestFormatChange() override;

  // Starts the session's close without waiting for the network: the quit
  // message when announce (the user closed it), then, once it is written (or
  // a second has passed), both streams are shut down and closed() runs, on a
  // thread of the connection.  Once only; later calls do nothing.
  void BeginClose(bool announce, std::function<void()> closed = nullptr);
  // The same, waiting until the streams are down (not for the window thread).
  void SendQuit(bool announce);
  void StartReaders();
  // Runs once on the sequence thread right before the reader threads start.
  void SetBeforeReaders(std::function<void()> hook) { beforeReaders_ = std::move(hook); }
  // Ends both reader threads and waits for them (idempotent).
  void StopReaders();

  // ---- The parts.
  SessionState& state() { return state_; }
  const SessionState& state() const { return state_; }
  const HostInfo& host() const { return host_; }
  // The host's desktop format as ServerInit gave it.
  const fb::PixelFormat& hostFormat() const { return hostFormat_; }
  ControlChannel& control() { return control_; }
  UpdateChannel& updates() { return updates_; }
  fb::Framebuffer& framebuffer() { return updates_.framebuffer(); }
  establishment::EstablishmentContext& context() { return *ctx_; }
  SessionUi& ui() { return *ui_; }
  transport::blastsock& socket1() { return socket1_; }
  transport::blastsock& socket2() { return socket2_; }
  transport::blastsock& relaySocket() { return relaySocket_; }

  // ---- Client messages (window thread unless said otherwise).
  bool WriteExact(const Bytes& b) { return control_.WriteExact(b); }
  void SendControl(const Bytes& message) { control_.WriteExact(message); }
  // False once the stream has failed (the session is then ending).
  bool SendKeyEvent(bool down, uint8_t capsIndicator, uint32_t keysym);
  bool SendPointerEvent(uint8_t buttonMask, int x, int y);
  // The message is built and written by the control stream's writer: a
  // large text costs the caller nothing but the hand-over.
  bool SendClientCutText(std::string text);
  void SendHostHidden(bool hidden);   // type 23, hosts 3.4 and later
  void SendViewLevel(uint8_t level);  // type 24, hosts 3.4 and later
  void SendServerModeEcho();          // type 9 from the host's reported mode
  void RequestFullUpdate() { updates_.RequestFullUpdate(); }
  void SendAppropriateFramebufferUpdateRequest() {
    updates_.SendAppropriateFramebufferUpdateRequest();
  }
  void SetDormant(bool flag) { updates_.SetDormant(flag); }
  // The three quality commands.
  void UseColours256();
  void UseQualityNormal();
  void UseQualityBest();

  // View timer 10: logs and resets the per-second counters.
  void OnByteRateTimer();
  // View timer 20: keep-alive on both streams.
  void OnKeepAliveTimer();

  // Builds the window title from the desktop name and the mode text.
  std::string BuildTitle(const std::string& modeText) const;
  std::string ModeText(uint8_t captureByte, bool* driverMode) const;

  // Handshake values the tests set directly instead of running a handshake.
  HostInfo& hostForSetup() { return host_; }

 private:
  void Init(const Config& config);
  void InstallCoreHandlers();
  void OnControlLoopStart();
  void ReadDesktopResize(const Bytes& msg);
  void ReadModeUpdate(const Bytes& msg);
  void ReadTitle(const Bytes& msg);
  void ReadInputBlocking(const Bytes& msg);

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

  SessionState state_;
  HostInfo host_;
  // The host's desktop format from ServerInit (connection sequence).
  fb::PixelFormat hostFormat_;
  ControlChannel control_;
  UpdateChannel updates_;
  // The zoom mode when the readers start, for the control loop's first
  // message to the frame.
  int startZoomMode_ = 0;
  std::function<void()> beforeReaders_;

  std::mutex threadsLock_;
  std::thread controlThread_;
  std::thread updateThread_;
  // Runs the close begun by BeginClose: waits for the quit to go, then shuts
  // the streams down.
  std::thread closer_;
  std::mutex closeLock_;
  std::condition_variable closeChanged_;
  bool closeBegun_ = false;
  bool quitWritten_ = false;
  bool closed_ = false;
  // When nobody owns the session's life: failures ask the frame to close.
  class FrameCloseLifecycle;
  std::unique_ptr<FrameCloseLifecycle> ownLifecycle_;
};

}  // namespace zarvik::protocol
