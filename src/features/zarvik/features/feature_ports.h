// The ports a feature reaches its session through, each named by the thread
// that may use it.  A feature never holds the connection itself: what it may
// write, read and ask for is all here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zarvik/establishment/establishment_context.h"
#include "zarvik/framebuffer/framebuffer.h"
#include "zarvik/framebuffer/pixel_format.h"
#include "zarvik/protocol/session_state.h"
#include "zarvik/protocol/session_ui.h"
#include "zarvik/protocol/stream_writer.h"
#include "zarvik/session/session_end.h"
#include "zarvik/session/viewer_options.h"

namespace zarvik::protocol {
class ClientConnection;
}

namespace zarvik::features {

// Any thread: the control stream's send queue.  Each call posts one message,
// written as one frame; nothing waits on the network.  False once the stream
// has failed: the session's end is then already under way.
class ControlWriter {
 public:
  virtual ~ControlWriter() = default;
  virtual bool Send(const protocol::Bytes& message) = 0;
  virtual bool Post(protocol::Bytes message, protocol::OutKind kind) = 0;
  // Frames written back to back with nothing between them (a print job);
  // done is told whether all of them went.
  virtual bool PostFrames(protocol::FrameProducer producer, std::function<void(bool ok)> done) = 0;
  // The local clipboard's text for the host (message 6).
  virtual bool SendClipboardText(std::string text) = 0;
  // Message 9 from the host's mode as it stands now.
  virtual void SendServerModeEcho() = 0;
};

// Any thread, once the handshake is done: the host and the session's set-up
// as they were found.  Nothing here changes while the session runs.
class HostFacts {
 public:
  virtual ~HostFacts() = default;
  virtual const protocol::HostInfo& host() const = 0;
  virtual const fb::PixelFormat& hostFormat() const = 0;
  virtual const establishment::EstablishmentContext& setup() const = 0;
  const SessionCommandLine& commandLine() const { return setup().commandLine; }
  // Bytes so far, both streams together.
  virtual uint64_t received() const = 0;
  virtual uint64_t sent() const = 0;
  // Screen updates taken so far, and the link's round-trip time now (the
  // update stream's; nothing when it is not known).
  virtual uint64_t updatesReceived() const = 0;
  virtual std::optional<std::chrono::microseconds> roundTrip() const = 0;
};

// The update stream's requests.  Any thread, unless a function says otherwise.
class UpdateRequests {
 public:
  virtual ~UpdateRequests() = default;
  virtual void RequestFullUpdate() = 0;
  // The request the view level calls for (none while the host pushes).
  virtual void SendAppropriateFramebufferUpdateRequest() = 0;
  // The options changed the pixel format or the encodings (window thread).
  virtual void RequestFormatChange() = 0;
  virtual void UseQualityNormal() = 0;
  virtual void UseQualityBest() = 0;
  // Another program asks for 256 colours.
  virtual void UseColours256() = 0;
  // No update requests while dormant (window thread).
  virtual void SetDormant(bool dormant) = 0;
};

// The streams themselves, below the messages.
class StreamAccess {
 public:
  virtual ~StreamAccess() = default;
  // Control thread, inside a server message's handler: the bytes of the
  // control stream already received, and reading them.
  virtual size_t QueuedControlBytes() = 0;
  virtual void ReadControlExact(void* buffer, size_t n) = 0;
  // Window thread: both streams stop (the connection is being restored
  // elsewhere); the readers then end without ending the session.
  virtual void ShutdownStreams() = 0;
};

// The viewer's options: read in place, field by field (window thread; the
// sequence thread may read the fields the windows never change, those fixed
// when the session was built), and changed through their owner, which
// saves them (window thread).  Never copied whole off the window thread: the
// windows write the view's fields (zoom, scale) while the sequence runs.
class OptionsPort {
 public:
  virtual ~OptionsPort() = default;
  virtual const ViewerOptions& Current() const = 0;
  virtual void Change(const std::function<void(ViewerOptions&)>& change) = 0;
};

struct SessionPorts {
  ControlWriter& control;         // any thread
  const HostFacts& facts;         // any thread, after the handshake
  protocol::SessionState& state;  // any thread; each value has its one writer
  protocol::SessionUi& ui;        // any thread: the frame poster, the windows' notices
  UpdateRequests& updates;        // see each function
  OptionsPort& options;           // window thread
  fb::Framebuffer& framebuffer;   // any thread, under its lock
  SessionLifecycle& lifecycle;    // any thread: a part of the session failed
  StreamAccess& streams;          // see each function
};

// The ports over one connection.
class ConnectionPorts {
 public:
  explicit ConnectionPorts(protocol::ClientConnection& connection);
  ~ConnectionPorts();
  ConnectionPorts(const ConnectionPorts&) = delete;
  ConnectionPorts& operator=(const ConnectionPorts&) = delete;
  SessionPorts& ports() { return *ports_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<SessionPorts> ports_;
};

}  // namespace zarvik::features
