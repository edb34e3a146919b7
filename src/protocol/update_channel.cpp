#include "zarvik/protocol/update_channel.h"

#include <cerrno>

#include "zarvik/common/byte_order.h"
#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/framebuffer/encodings.h"
#include "zarvik/platform/messages.h"
#include "zarvik/session/exceptions.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::protocol {

using transport::GetLastSocketError;

namespace {

// The update stream as the decoders see it.
class UpdateStream : public fb::InStream {
 public:
  explicit UpdateStream(UpdateChannel& c) : c_(c) {}
  void ReadExact(void* buffer, size_t n) override { c_.ReadExact(buffer, n); }
  size_t ReadView(const uint8_t** data, size_t max) override { return c_.ReadExactView(data, max); }

 private:
  UpdateChannel& c_;
};

void TraceSettings(const EncodingSettings& s) {
  TraceLog::Process().Print(0, "SetupPixelFormat(%d , %d , %d , %d , %d , %d )\r\n",
                            s.preferredEncoding, s.colourCount, s.compressLevel, s.jpegQuality,
                            int(s.enableJpeg), int(s.useCompressLevel));
}

}  // namespace

EncodingSettings EncodingSettings::From(const ViewerOptions& o) {
  EncodingSettings s;
  s.preferredEncoding = o.preferredEncoding;
  // Copies eleven entries, 0 to 10 inclusive, so both arrays need at least that size.
  for (int n = 0; n <= 10; ++n) s.useEncoding[n] = o.useEncoding[n];
  s.useCompressLevel = o.useCompressLevel;
  s.compressLevel = o.compressLevel;
  s.enableJpeg = o.enableJpeg;
  s.jpegQuality = o.jpegQuality;
  s.requestShapeUpdates = o.requestShapeUpdates;
  s.ignoreShapeUpdates = o.ignoreShapeUpdates;
  s.colourCount = o.colourCount;
  return s;
}

// Writes back just the six fields that format setup and the choice of encodings can alter. The
// useEncoding table and the two shape update flags stay as the options have them.
void EncodingSettings::ApplyTo(ViewerOptions& o) const {
  o.preferredEncoding = preferredEncoding;
  o.useCompressLevel = useCompressLevel;
  o.compressLevel = compressLevel;
  o.enableJpeg = enableJpeg;
  o.jpegQuality = jpegQuality;
  o.colourCount = colourCount;
}

UpdateChannel::UpdateChannel(transport::blastsock& socket, SessionState& state, SessionUi& ui,
                             ControlChannel& control, const HostInfo& host)
    : socket_(socket),
      state_(state),
      ui_(ui),
      control_(control),
      host_(host),
      writer_(socket, "update", [this](int error) { WriteFailed(error); }),
      decoder_(std::make_unique<fb::RectangleDecoder>(framebuffer_)) {
  decoder_->SetInvalidateCallback([this](const fb::Rect& r) { ui_.InvalidateRemoteRect(r); });
}

UpdateChannel::~UpdateChannel() = default;

// ------------------------------------------------------------------- exact I/O

void UpdateChannel::ReadExact(void* buffer, size_t n) {
  reader_.Check();
  if (!socket_.RecvExact(buffer, n, true)) {
    const int error = GetLastSocketError();
    Log::Get().Print(1, "Socket error while reading %d\n", error);
    state_.SetConnected(false);
    throw StreamReadError("ReadExact: Socket error while reading.", error);
  }
  received_ += n;
  receivedSecond_ += n;
}

size_t UpdateChannel::ReadExactView(const uint8_t** data, size_t max) {
  reader_.Check();
  size_t n = 0;
  if (!socket_.RecvView(data, max, &n)) {
    const int error = GetLastSocketError();
    Log::Get().Print(1, "Socket error while reading %d\n", error);
    state_.SetConnected(false);
    throw StreamReadError("ReadExact: Socket error while reading.", error);
  }
  received_ += n;
  receivedSecond_ += n;
  return n;
}

bool UpdateChannel::WriteInputExact(const void* buffer, size_t n) {
  if (n == 0) return true;
  sent_ += n;
  const auto* p = static_cast<const uint8_t*>(buffer);
  return writer_.Post(Bytes(p, p + n));
}

bool UpdateChannel::PostPointer(uint8_t buttonMask, Bytes message) {
  sent_ += message.size();
  return writer_.PostPointer(buttonMask, std::move(message));
}

void UpdateChannel::WriteFailed(int error) {
  Log::Get().Print(1, "Socket error %d: %s\n", error, transport::SocketErrorText(error).c_str());
  state_.SetConnected(false);
  TraceLog::Process().Print(0, "WM_CLOSE10(%d)\r\n", error);
  // A write that fails because the session closed its streams reports nothing.
  if (!state_.closing()) control_.ReportEnd(StreamFailureReason(error));
}

// --------------------------------------------------------- format and encodings

void UpdateChannel::CreateLocalFramebuffer(int width, int height) {
  // The two streams can each bring a new size: the framebuffer and the size
  // the requests ask for change together.
  std::lock_guard<std::mutex> lock(resizeLock_);
  try {
    framebuffer_.CreateLocalFramebuffer(width, height);
  } catch (const fb::DecodeError& e) {
    Log::Get().Print(0, "Desktop of %d x %d refused\n", width, height);
    throw WarningException(e.what());
  }
  state_.SetDesktopSize(width, height);
}

// Changes s in place, so the caller sees the settings really used. With host minor version 7 and
// colourCount 256, the block below sets colourCount to -1 and the switch picks full colour.
void UpdateChannel::SetupPixelFormatLocked(EncodingSettings& s, const fb::PixelFormat& hostFormat) {
  TraceLog::Process().Print(0, "SetupPixelFormat(host minorversion : %d)\r\n", host_.minor);
  TraceSettings(s);
  // Hosts before minor version 8 only do well with Tight at these settings.
  if (host_.minor < 8) {
    s.preferredEncoding = 7;
    s.compressLevel = 5;
    s.jpegQuality = 5;
    s.colourCount = -1;
    s.enableJpeg = true;
    s.useCompressLevel = true;
    TraceSettings(s);
  }
  switch (s.colourCount) {
    case -1:
      requestedFormat_ = fb::PixelFormat::FullColour();
      break;
    case 8:
      requestedFormat_ = fb::PixelFormat::Colours8();
      break;
    case 64:
      requestedFormat_ = fb::PixelFormat::Colours64();
      break;
    case 256:
      Log::Get().Print(2, "Requesting 8-bit truecolour\n");
      requestedFormat_ = fb::PixelFormat::Colours256();
      break;
    // Any other colour count means the host's own format, provided it is true colour; a palette
    // format is replaced by full colour.
    default:
      if (hostFormat.trueColour) {
        requestedFormat_ = hostFormat;
      } else {
        Log::Get().Print(2, "Requesting 16-bit truecolour\n");
        requestedFormat_ = fb::PixelFormat::FullColour();
      }
      break;
  }
}

EncodingSettings UpdateChannel::SendFormatAndEncodingsLocked(const EncodingSettings& in) {
  control_.WriteExact(BuildSetPixelFormat(requestedFormat_));
  // Rounds up to whole bytes: 8 bits give 1, 15 or 16 bits give 2.
  bytesPerPixel_ = (requestedFormat_.bitsPerPixel + 7) / 8;
  EncodingSettings s = in;
  EncodingChoice choice = ChooseEncodings(s);
  // The choice may differ from what was asked for. It is stored before the test for 9 and 10
  // below, so that the ZRLE decision follows the encoding actually requested, and it is returned
  // to the caller.
  s.preferredEncoding = choice.preferredEncoding;
  control_.WriteExact(BuildSetEncodings(choice.list));

  // The host sends pixels in the format as it went out on the wire.
  DecoderConfig config;
  config.wire = requestedFormat_;
  config.wire.bigEndian = 0;
  config.options = {s.enableJpeg, s.jpegQuality, s.ignoreShapeUpdates};
  config.recreateZrle = s.preferredEncoding == 9 || s.preferredEncoding == 10;
  // The decoders are not switched here, since the update thread may be using them. A newer
  // configuration replaces one that has not been applied yet.
  pendingDecoder_ = config;
  anythingPending_ = true;
  return s;
}

EncodingSettings UpdateChannel::Configure(const EncodingSettings& settings,
                                          const fb::PixelFormat& hostFormat) {
  EncodingSettings s = settings;
  fb::PixelFormat chosen;
  {
    std::lock_guard<std::mutex> lock(requestLock_);
    hostFormat_ = hostFormat;
    SetupPixelFormatLocked(s, hostFormat_);
    // The format is copied out and the lock released before UseFormat, which takes the same
    // non-recursive mutex and would deadlock otherwise.
    chosen = requestedFormat_;
  }
  return UseFormat(chosen, s);
}

// Sends the given format without running the format setup again, then applies it on the calling
// thread. This is only valid before the update thread starts, because ApplyPending works on the
// decoders without a lock.
EncodingSettings UpdateChannel::UseFormat(const fb::PixelFormat& format,
                                          const EncodingSettings& settings) {
  EncodingSettings s;
  {
    std::lock_guard<std::mutex> lock(requestLock_);
    requestedFormat_ = format;
    s = SendFormatAndEncodingsLocked(settings);
    // No update has been decoded at this point, so there is no stream state to discard.
    pendingDecoder_->recreateZrle = false;
  }
  // Before the update thread runs: the decoders take the format at once.
  ApplyPending();
  return s;
}

fb::PixelFormat UpdateChannel::requestedFormat() const {
  std::lock_guard<std::mutex> lock(requestLock_);
  return requestedFormat_;
}

int UpdateChannel::bytesPerPixel() const {
  std::lock_guard<std::mutex> lock(requestLock_);
  return bytesPerPixel_;
}

// ----------------------------------------------------------------- requests

void UpdateChannel::SendRequestLocked(bool incremental) {
  const int w = state_.desktopWidth(), h = state_.desktopHeight();
  control_.WriteExact(BuildFramebufferUpdateRequest(incremental, 0, 0, uint16_t(w), uint16_t(h)));
  outstanding_ = true;
  Log::Get().Print(10, "Request %s update\n", incremental ? "incremental" : "full");
}

void UpdateChannel::RequestFullUpdate() {
  std::lock_guard<std::mutex> lock(requestLock_);
  SendRequestLocked(false);
}

void UpdateChannel::RequestIncrementalUpdate() {
  std::lock_guard<std::mutex> lock(requestLock_);
  SendRequestLocked(true);
}

void UpdateChannel::SendPendingChangeLocked(bool full) {
  Log::Get().Print(3, "Requesting new pixel format\n");
  EncodingSettings s = *pendingChange_;
  pendingChange_.reset();
  const fb::PixelFormat before = requestedFormat_;
  SetupPixelFormatLocked(s, hostFormat_);
  SendFormatAndEncodingsLocked(s);
  SendRequestLocked(!full && requestedFormat_ == before);
}

void UpdateChannel::SendAppropriateFramebufferUpdateRequest() { SendNextRequest(false); }

void UpdateChannel::SendNextRequest(bool atUpdateBoundary) {
  TraceLog::Process().Print(0, "SendAppropriateFramebufferUpdateRequest()\r\n");
  std::lock_guard<std::mutex> lock(requestLock_);
  // A queued format change goes only between two updates (the update thread
  // sends it then): sent at any other moment, it could reach the host while
  // an update in the old format is already on its way, which the decoders
  // would then read in the new one.
  if (atUpdateBoundary && pendingChange_) {
    SendPendingChangeLocked();
    return;
  }
  if (state_.dormant()) return;
  SendRequestLocked(true);
}

void UpdateChannel::QueueFormatChange(const EncodingSettings& settings) {
  std::lock_guard<std::mutex> lock(requestLock_);
  pendingChange_ = settings;
  // A host that answers requests (view level 1) and has answered the last
  // one has no update on its way: the change can go now, and every update
  // after it is in the new format.  Otherwise -- an update asked for and not
  // yet read, or a host that pushes updates unasked -- the update thread
  // sends it between two updates, before its next request.
  if (!outstanding_ && state_.viewLevel() == 1) SendPendingChangeLocked();
}

void UpdateChannel::ResizeDesktop(int width, int height, const fb::PixelFormat& format) {
  {
    std::lock_guard<std::mutex> lock(requestLock_);
    hostFormat_ = format;
  }
  // At once rather than at the next update: the host may send nothing until
  // asked, and what the old framebuffer showed no longer fits the desktop.
  // An update of the old size still being decoded is clipped to the new
  // framebuffer and then painted over by the full update asked for here.
  CreateLocalFramebuffer(width, height);
  ui_.FitFrameToDesktop(false);
  ui_.LayoutViewArea();
  RequestFullUpdate();
}

void UpdateChannel::SetDormant(bool flag) {
  Log::Get().Print(5, "%s dormant mode\n", flag ? "Entering" : "Leaving");
  state_.SetDormant(flag);
  // While dormant, finished updates are not followed by new requests, so the cycle has to be
  // started again here.
  if (!flag) RequestIncrementalUpdate();
}

// --------------------------------------------------------------------- loop

void UpdateChannel::ApplyPending() {
  if (!anythingPending_.exchange(false)) return;
  std::optional<DecoderConfig> config;
  {
    std::lock_guard<std::mutex> lock(requestLock_);
    config.swap(pendingDecoder_);
  }
  if (config) {
    decoder_->cursor().FreeDrawnCursor();
    decoder_->SetPixelFormat(config->wire);
    decoder_->SetOptions(config->options);
    if (config->recreateZrle) decoder_->RecreateZrleStream();
  }
}

void UpdateChannel::Loop() {
  struct Ended {
    SessionState& state;
    ~Ended() { state.SetUpdateLoopEnded(); }
  } ended{state_};
  // Every way out of the loop but the session's own close ends the session.
  auto end = [this](const EndReason& reason) {
    state_.SetConnected(false);
    if (!state_.closing()) control_.ReportEnd(reason);
  };
  auto unreadable = [](const std::string& what) {
    return EndReason::Of(EndCause::kUnreadableData, "on the update stream, " + what);
  };
  reader_.Release();
  reader_.Bind();
  try {
    while (!state_.closing()) {
      uint8_t type = 0;
      if (!socket_.RecvExact(&type, 1, true, true)) {
        const int error = GetLastSocketError();
        TraceLog::Process().Print(0, "WM_CLOSE6(%d, %d)\r\n", errno, error);
        end(StreamFailureReason(error));
        return;
      }
      if (type == 0) {
        ApplyPending();
        HandleFramebufferUpdate();
      } else if (type == 1) {
        // No host is known to send type 1 on this stream and its length is
        // not defined; the type byte is consumed so the loop cannot spin on it.
        uint8_t b;
        ReadExact(&b, 1);
      } else {
        Log::Get().Print(3, "Unknown message type x%02x\n", type);
        throw WarningException("message type " + std::to_string(type) +
                               ": Unhandled message type received!");
      }
    }
  } catch (const StreamReadError& e) {
    TraceLog::Process().Print(0, "WM_CLOSE7(%d, %d)\r\n", errno, e.error());
    end(StreamFailureReason(e.error()));
  } catch (const QuietException& e) {
    TraceLog::Process().Print(0, "WM_CLOSE8(%d)\r\n", GetLastSocketError());
    end(unreadable(e.message()));
  } catch (const WarningException& e) {
    TraceLog::Process().Print(0, "WM_CLOSE7(%d, %d)\r\n", errno, GetLastSocketError());
    end(unreadable(e.message()));
  } catch (const std::exception& e) {
    // A rectangle that cannot be decoded in step, or an allocation refused.
    Log::Get().Print(0, "Update stream ended: %s\n", e.what());
    TraceLog::Process().Print(0, "WM_CLOSE7(%d, %d)\r\n", errno, GetLastSocketError());
    end(unreadable(e.what()));
  }
}

void UpdateChannel::HandleFramebufferUpdate() {
  uint8_t head[4];
  ReadExact(head, 4);
  const uint16_t count = LoadBE16(head + 2);
  bool resized = false;
  if (count > 0) {
    UpdateStream in(*this);
    const bool longHeader = host_.longRectHeaders();
    const size_t headerSize = longHeader ? fb::RectHeader::kLongSize : fb::RectHeader::kShortSize;
    for (uint16_t i = 0; i < count; ++i) {
      uint8_t raw[fb::RectHeader::kLongSize];
      ReadExact(raw, headerSize);
      fb::RectHeader h = fb::RectHeader::Parse(raw, longHeader);
      if (h.encoding == fb::kEncodingLastRect) break;
      if (h.encoding == fb::kEncodingNewFBSize) {
        CreateLocalFramebuffer(h.width, h.height);
        ui_.FitFrameToDesktop(false);
        ui_.LayoutViewArea();
        resized = true;
        break;
      }
      // An encoding the decoders do not know is reported by them, once, and
      // the loop goes on with the next header.
      try {
        decoder_->DecodeRectangle(h, in);
      } catch (const fb::DecodeError& e) {
        throw WarningException("a rectangle of encoding " + std::to_string(h.encoding) + " at " +
                               std::to_string(h.x) + "," + std::to_string(h.y) + " (" +
                               std::to_string(h.width) + "x" + std::to_string(h.height) +
                               "): " + e.what());
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(requestLock_);
    outstanding_ = false;
  }
  ++updatesHandled_;
  if (resized) {
    // The new desktop is all background until the host sends it whole; a
    // format change waiting for this boundary goes first.
    std::lock_guard<std::mutex> lock(requestLock_);
    if (pendingChange_) {
      SendPendingChangeLocked(true);
    } else {
      SendRequestLocked(false);
    }
    return;
  }
  bool changeQueued;
  {
    std::lock_guard<std::mutex> lock(requestLock_);
    changeQueued = pendingChange_.has_value();
  }
  // An update without rectangles asks for nothing more, unless a format
  // change waits for this boundary; hosts that push updates get the change
  // here too.
  if (count == 0 && !changeQueued) return;
  if (changeQueued || state_.viewLevel() == 1 || state_.TakeOneShotUpdateRequest())
    SendNextRequest(true);
}

}  // namespace zarvik::protocol
