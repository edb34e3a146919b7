// The update stream of a session: the update loop, the local framebuffer and
// its decoders, the pixel format and encodings asked of the host, and the
// update requests.  The update thread owns the decoders: a format, encoding
// or quality change asked for by another thread is queued here and sent by
// the update thread between two updates, before its next request, and the
// decoders take it up with the first update that follows.  A new desktop size
// is taken up at once by the thread that reads it (the control thread for
// message 4, the update thread for the desktop-size rectangle); the
// framebuffer clips every drawing, so an update of the old size still being
// decoded cannot write outside it.  Input events go out on the same stream
// from the window thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "zarvik/common/thread_affinity.h"
#include "zarvik/framebuffer/framebuffer.h"
#include "zarvik/framebuffer/in_stream.h"
#include "zarvik/framebuffer/pixel_format.h"
#include "zarvik/framebuffer/rectangle_decoder.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/protocol/control_channel.h"
#include "zarvik/protocol/session_state.h"
#include "zarvik/protocol/session_ui.h"
#include "zarvik/protocol/stream_writer.h"
#include "zarvik/session/viewer_options.h"
#include "zarvik/transport/blastsock.h"

namespace zarvik::protocol {

// What the viewer asks of the host: the option fields that choose the pixel
// format and the encoding list.
struct EncodingSettings : EncodingOptions {
  int colourCount = -1;

  static EncodingSettings From(const ViewerOptions& o);
  // Writes the fields back (what the negotiation settled on).
  void ApplyTo(ViewerOptions& o) const;
};

class UpdateChannel {
 public:
  UpdateChannel(transport::blastsock& socket, SessionState& state, SessionUi& ui,
                ControlChannel& control, const HostInfo& host);
  ~UpdateChannel();
  UpdateChannel(const UpdateChannel&) = delete;
  UpdateChannel& operator=(const UpdateChannel&) = delete;

  // ---- Exact I/O on the update stream.
  // Update thread; throws WarningException on failure.
  void ReadExact(void* buffer, size_t n);
  // Up to max bytes (at least one when max > 0) handed out in place where the
  // socket decrypted them, valid until the next read; counted and failing as
  // ReadExact.
  size_t ReadExactView(const uint8_t** data, size_t max);
  // Any thread (key events, keep-alive): posted to the stream's writer, so
  // the caller never waits on the network.  False once the stream failed.
  bool WriteInputExact(const void* buffer, size_t n);
  bool WriteInputExact(const Bytes& b) { return WriteInputExact(b.data(), b.size()); }
  // A pointer event: motion coalesces while the stream is backed up.
  bool PostPointer(uint8_t buttonMask, Bytes message);
  StreamWriter& writer() { return writer_; }
  uint64_t received() const { return received_.load(); }
  uint64_t receivedThisSecond() const { return receivedSecond_.load(); }
  uint64_t sent() const { return sent_.load(); }
  void ResetReceivedThisSecond() { receivedSecond_ = 0; }
  // FramebufferUpdates read to their end so far.
  uint64_t updatesHandled() const { return updatesHandled_.load(); }

  // ---- The connection sequence, before the update thread starts.
  // Creates the local framebuffer for the host's desktop.
  void CreateLocalFramebuffer(int width, int height);
  // Chooses the pixel format, sends SetPixelFormat and SetEncodings, and
  // sets the decoders up for them.  Returns what was settled.
  EncodingSettings Configure(const EncodingSettings& settings, const fb::PixelFormat& hostFormat);
  // The same with the pixel format given rather than chosen.
  EncodingSettings UseFormat(const fb::PixelFormat& format, const EncodingSettings& settings);

  // ---- Any thread.
  // Queues a change of format or encodings (the options changed).
  void QueueFormatChange(const EncodingSettings& settings);
  // The host's desktop has a new size and format (message 4, control thread):
  // the framebuffer is re-created and the frame refitted at once, and a full
  // update of the new size is asked for.
  void ResizeDesktop(int width, int height, const fb::PixelFormat& format);
  void RequestFullUpdate();
  void RequestIncrementalUpdate();
  // The request asked for outside the update thread: nothing while dormant,
  // else an incremental request.  A queued format change is not sent here
  // but by the update thread after the update in flight.
  void SendAppropriateFramebufferUpdateRequest();
  void SetDormant(bool flag);

  // ---- The update loop (update thread).
  void Loop();
  void HandleFramebufferUpdate();

  // The framebuffer: the update thread writes it, the windows paint from it
  // under its lock.
  fb::Framebuffer& framebuffer() { return framebuffer_; }
  // The decoders: set up before the update thread starts, then its own.
  fb::RectangleDecoder& decoder() { return *decoder_; }
  // Any thread: the drawn cursor follows the local pointer (it has its own
  // lock, taken before the bitmap lock).
  void MoveDrawnCursor(int x, int y) { decoder_->cursor().MoveDrawnCursor(x, y); }
  // The format last asked of the host, and its bytes per pixel.
  fb::PixelFormat requestedFormat() const;
  int bytesPerPixel() const;

 private:
  struct DecoderConfig {
    fb::PixelFormat wire;
    fb::DecoderOptions options;
    bool recreateZrle = false;
  };
  // Caller holds requestLock_.
  void SetupPixelFormatLocked(EncodingSettings& s, const fb::PixelFormat& hostFormat);
  EncodingSettings SendFormatAndEncodingsLocked(const EncodingSettings& s);
  void SendRequestLocked(bool incremental);
  // The request that follows is a full one when `full` (or the format changed).
  void SendPendingChangeLocked(bool full = false);
  // Update thread: takes up a queued decoder change.
  void ApplyPending();
  void WriteFailed(int error);
  // The next request: at an update boundary (update thread) a queued
  // change first; nothing while dormant; else an incremental request.
  void SendNextRequest(bool atUpdateBoundary);

  transport::blastsock& socket_;
  SessionState& state_;
  SessionUi& ui_;
  ControlChannel& control_;
  const HostInfo& host_;

  std::atomic<uint64_t> received_{0}, receivedSecond_{0}, sent_{0};
  std::atomic<uint64_t> updatesHandled_{0};
  StreamWriter writer_;

  fb::Framebuffer framebuffer_;
  std::unique_ptr<fb::RectangleDecoder> decoder_;

  // Guards what the request path shares between threads.
  mutable std::mutex requestLock_;
  fb::PixelFormat requestedFormat_;
  int bytesPerPixel_ = 0;
  fb::PixelFormat hostFormat_;
  std::optional<EncodingSettings> pendingChange_;
  // A request was sent and its update has not been read yet.
  bool outstanding_ = false;
  // Decoder settings that went on the wire, for the update thread to take up.
  std::optional<DecoderConfig> pendingDecoder_;
  // Held while the framebuffer and the desktop size change together.
  std::mutex resizeLock_;
  std::atomic<bool> anythingPending_{false};
  // Reading the stream and decoding belong to the update thread.
  ThreadAffinity reader_{"the update stream's reader"};
};

}  // namespace zarvik::protocol
