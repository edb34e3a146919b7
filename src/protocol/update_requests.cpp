// The pixel format and encodings asked of the host, update requests, and the
// senders of the client messages whose stream or condition the session knows.
#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/protocol/client_connection.h"

namespace zarvik::protocol {

// Works directly on options_, so the values forced for an old host remain there afterwards. With
// serverMinor 7 and colourCount 64, colourCount becomes -1 and full colour is requested.
void ClientConnection::SetupPixelFormat() {
  ViewerOptions& o = options_;
  auto traceOptions = [&] {
    TraceLog::Process().Print(0, "SetupPixelFormat(%d , %d , %d , %d , %d , %d )\r\n",
                              o.preferredEncoding, o.colourCount, o.compressLevel, o.jpegQuality,
                              int(o.enableJpeg), int(o.useCompressLevel));
  };
  TraceLog::Process().Print(0, "SetupPixelFormat(host minorversion : %d)\r\n", serverMinor);
  traceOptions();
  // Hosts before minor version 8 only do well with Tight at these settings.
  if (serverMinor < 8) {
    o.preferredEncoding = 7;
    o.compressLevel = 5;
    o.jpegQuality = 5;
    o.colourCount = -1;
    o.enableJpeg = true;
    o.useCompressLevel = true;
    traceOptions();
  }
  switch (o.colourCount) {
    case -1:
      requestedFormat = fb::PixelFormat::FullColour();
      break;
    case 8:
      requestedFormat = fb::PixelFormat::Colours8();
      break;
    case 64:
      requestedFormat = fb::PixelFormat::Colours64();
      break;
    case 256:
      Log::Get().Print(2, "Requesting 8-bit truecolour\n");
      requestedFormat = fb::PixelFormat::Colours256();
      break;
    // Counts without a case of their own use the host's format if it is true colour, and full
    // colour otherwise.
    default:
      if (serverInit.format.trueColour) {
        requestedFormat = serverInit.format;
      } else {
        Log::Get().Print(2, "Requesting 16-bit truecolour\n");
        requestedFormat = fb::PixelFormat::FullColour();
      }
      break;
  }
}

void ClientConnection::SendFormatAndEncodings() {
  WriteExact(BuildSetPixelFormat(requestedFormat));
  // Rounded up to whole bytes, so 15 bits per pixel give 2.
  bytesPerPixel = (requestedFormat.bitsPerPixel + 7) / 8;
  // The host sends pixels in the format as it went out on the wire.
  fb::PixelFormat wire = requestedFormat;
  wire.bigEndian = 0;
  decoder_->SetPixelFormat(wire);
  decoder_->SetOptions({options_.enableJpeg, options_.jpegQuality, options_.ignoreShapeUpdates});

  EncodingOptions eo;
  eo.preferredEncoding = options_.preferredEncoding;
  for (int n = 0; n <= 10; ++n) eo.useEncoding[n] = options_.useEncoding[n];
  eo.useCompressLevel = options_.useCompressLevel;
  eo.compressLevel = options_.compressLevel;
  eo.enableJpeg = options_.enableJpeg;
  eo.jpegQuality = options_.jpegQuality;
  eo.requestShapeUpdates = options_.requestShapeUpdates;
  eo.ignoreShapeUpdates = options_.ignoreShapeUpdates;
  EncodingChoice choice = ChooseEncodings(eo);
  // Written back because the encoding chosen can differ from the preferred one, and
  // SendAppropriateFramebufferUpdateRequest reads it afterwards to decide on a new ZRLE stream.
  options_.preferredEncoding = choice.preferredEncoding;
  WriteExact(BuildSetEncodings(choice.list));
}

// Coordinates and sizes are cut to 16 bits, so callers must keep them within 0 to 65535; 65536
// would go out as 0.
void ClientConnection::SendFramebufferUpdateRequest(int x, int y, int w, int h, bool incremental) {
  WriteExact(BuildFramebufferUpdateRequest(incremental, uint16_t(x), uint16_t(y), uint16_t(w),
                                           uint16_t(h)));
  Log::Get().Print(10, "Request %s update\n", incremental ? "incremental" : "full");
}

void ClientConnection::RequestFullUpdate() {
  SendFramebufferUpdateRequest(0, 0, serverInit.width, serverInit.height, false);
}

void ClientConnection::RequestIncrementalUpdate() {
  SendFramebufferUpdateRequest(0, 0, serverInit.width, serverInit.height, true);
}

// A pending format change takes precedence over the dormant state. If it alters the pixel format,
// a full update is requested; if it alters only encodings or levels, control falls through to the
// incremental request, even when dormant. Without a pending change, a dormant session sends
// nothing.
void ClientConnection::SendAppropriateFramebufferUpdateRequest() {
  TraceLog::Process().Print(0, "SendAppropriateFramebufferUpdateRequest()\r\n");
  if (formatChangePending) {
    Log::Get().Print(3, "Requesting new pixel format\n");
    // SetupPixelFormat overwrites requestedFormat, so the old value must be copied before the
    // call.
    fb::PixelFormat before = requestedFormat;
    SetupPixelFormat();
    // The drawn cursor is released before SendFormatAndEncodings gives the decoder its new pixel
    // format.
    decoder_->cursor().FreeDrawnCursor();
    SendFormatAndEncodings();
    formatChangePending = false;
    // Must follow SendFormatAndEncodings, which may have replaced preferredEncoding with the one
    // really chosen.
    if (options_.preferredEncoding == 9 || options_.preferredEncoding == 10)
      decoder_->RecreateZrleStream();
    if (!(requestedFormat == before)) {
      RequestFullUpdate();
      return;
    }
  } else if (dormant) {
    return;
  }
  RequestIncrementalUpdate();
}

// Acts at once on the calling thread: the flag is set and the same call sends the new format and
// an update request.
void ClientConnection::RequestFormatChange() {
  formatChangePending = true;
  SendAppropriateFramebufferUpdateRequest();
}

void ClientConnection::UseColours256() {
  options_.preferredEncoding = 7;
  // For hosts below minor version 8 this has no lasting effect, as SetupPixelFormat sets
  // colourCount back to -1 before the format is chosen.
  options_.colourCount = 256;
  RequestFormatChange();
}

// The quality commands set the fields of presets 3 and 4 but leave the
// chosen preset alone.
void ClientConnection::UseQualityNormal() {
  options_.ApplyQualityLevel(3);
  RequestFormatChange();
}

void ClientConnection::UseQualityBest() {
  options_.ApplyQualityLevel(4);
  RequestFormatChange();
}

void ClientConnection::SendKeyEvent(bool down, uint8_t capsIndicator, uint32_t keysym) {
  // Key and pointer events go through WriteInputExact, whereas the clipboard, view and mode
  // messages use WriteExact.
  WriteInputExact(BuildKeyEvent(down, capsIndicator, keysym));
}

void ClientConnection::SendPointerEvent(uint8_t buttonMask, int x, int y) {
  WriteInputExact(BuildPointerEvent(buttonMask, x, y));
}

void ClientConnection::SendClientCutText(const std::string& text) {
  // The flag is raised before the write and lowered after it, so it marks the time in which
  // clipboard text is being sent.
  clipboardSending = true;
  WriteExact(BuildClientCutText(text));
  clipboardSending = false;
}

namespace {
// The major version decides first: 3.3 fails, 3.4 passes, and 4.0 passes although its minor number
// is below 4.
bool AtLeast34(int major, int minor) { return major > 3 || (major == 3 && minor >= 4); }
}  // namespace

void ClientConnection::SendHostHidden(bool hidden) {
  // For an older host the call does nothing and reports nothing to the caller.
  if (AtLeast34(serverMajor, serverMinor)) WriteExact(BuildTwoByte(kHostHidden, hidden ? 1 : 0));
}

void ClientConnection::SendViewLevel(uint8_t level) {
  if (AtLeast34(serverMajor, serverMinor)) WriteExact(BuildTwoByte(kViewLevel, level));
}

void ClientConnection::SendServerModeEcho() {
  // Sent whatever the host version, unlike the two messages above. Only the low 8 bits of
  // serverModeA are passed on.
  WriteExact(BuildServerModeEcho(uint8_t(options_.serverModeA), options_.serverModeB,
                                 options_.serverModeC, options_.remoteCursorMode,
                                 options_.driverMode));
}

}  // namespace zarvik::protocol
