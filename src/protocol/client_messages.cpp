#include "zarvik/protocol/client_messages.h"

#include <algorithm>

#include "zarvik/common/byte_order.h"

namespace zarvik::protocol {

Bytes BuildTypeOnly(uint8_t type) { return Bytes{type}; }

Bytes BuildSevenZeros(uint8_t type) { return ByteWriter().U8(type).Zeros(7).Take(); }

Bytes BuildTwoByte(uint8_t type, uint8_t value) { return Bytes{type, value}; }

// Works on a copy so the caller's format stays as it is, and clears the big-endian flag whatever
// the caller had set.
Bytes BuildSetPixelFormat(const fb::PixelFormat& pf) {
  fb::PixelFormat wire = pf;
  wire.bigEndian = 0;
  uint8_t record[fb::PixelFormat::kWireSize];
  wire.Serialise(record);
  return ByteWriter().U8(kSetPixelFormat).Zeros(3).Bytes(record, sizeof record).Take();
}

Bytes BuildSetEncodings(const std::vector<int32_t>& encodings) {
  ByteWriter w;
  w.U8(kSetEncodings).U8(0).BE16(uint16_t(encodings.size()));
  // The cast keeps the two's complement bits, so a negative entry such as -224 goes out as FF FF
  // FF 20.
  for (int32_t e : encodings) w.BE32(uint32_t(e));
  return w.Take();
}

Bytes BuildFramebufferUpdateRequest(bool incremental, uint16_t x, uint16_t y, uint16_t w,
                                    uint16_t h) {
  return ByteWriter()
      .U8(kFramebufferUpdateRequest)
      .U8(incremental ? 1 : 0)
      .BE16(x)
      .BE16(y)
      .BE16(w)
      .BE16(h)
      .Take();
}

Bytes BuildKeyEvent(bool down, uint8_t capsIndicator, uint32_t keysym) {
  return ByteWriter().U8(kKeyEvent).U8(down ? 1 : 0).U8(capsIndicator).U8(0).BE32(keysym).Take();
}

Bytes BuildPointerEvent(uint8_t buttonMask, int x, int y) {
  // Positions outside the window stick to the nearest end; without the clamp, -5 would wrap to
  // 65531.
  auto clamp = [](int v) { return uint16_t(std::clamp(v, 0, 0xFFFF)); };
  return ByteWriter().U8(kPointerEvent).U8(buttonMask).BE16(clamp(x)).BE16(clamp(y)).Take();
}

Bytes BuildClientCutText(const std::string& text) {
  return ByteWriter()
      .U8(kClientCutText)
      .Zeros(3)
      .BE32(uint32_t(text.size()))
      .Bytes(text.data(), text.size())
      .Take();
}

Bytes BuildFeatureBit(uint16_t featureFlags) {
  return BuildTwoByte(kFeatureBit, (featureFlags & flag::kFeatureBit) ? 1 : 0);
}

Bytes BuildServerModeEcho(uint8_t modeA, bool modeB, uint16_t modeC, uint8_t remoteCursorMode,
                          bool driverMode) {
  return ByteWriter()
      .U8(kServerModeEcho)
      .U8(modeA)
      .U8(modeB ? 1 : 0)
      .U8(0)
      .BE16(modeC)
      .U8(remoteCursorMode)
      .U8(driverMode ? 1 : 0)
      .Take();
}

Bytes BuildAreaSelection(uint8_t operation, uint16_t vertical1, uint16_t vertical2,
                         uint16_t horizontal1, uint16_t horizontal2) {
  return ByteWriter()
      .U8(kAreaSelection)
      .U8(operation)
      .LE16(vertical1)
      .LE16(vertical2)
      .LE16(horizontal1)
      .LE16(horizontal2)
      .Take();
}

Bytes BuildMonitorSelection(uint16_t value) {
  // Shares its type with BuildAreaSelection; operation 3 and the six zeros keep the same length of
  // 10 bytes.
  return ByteWriter().U8(kAreaSelection).U8(3).LE16(value).Zeros(6).Take();
}

Bytes BuildFlagValue(uint8_t type, uint8_t flag, uint32_t value) {
  return ByteWriter().U8(type).U8(flag).Zeros(2).BE32(value).Take();
}

Bytes BuildLaunchText(const std::string& text) {
  return ByteWriter().U8(kLaunchText).FixedText(text, 256).Take();
}

// The length field is not derived from the text: pass the text's size with a real text, or a code
// with an empty one.
Bytes BuildChat(uint32_t lengthOrCode, const std::string& text) {
  return ByteWriter().U8(kChat).Zeros(3).BE32(lengthOrCode).Bytes(text.data(), text.size()).Take();
}

Bytes BuildDrawing(uint8_t operation, uint16_t vertical1, uint16_t vertical2, uint16_t horizontal1,
                   uint16_t horizontal2, uint16_t valueLE, uint32_t value32LE) {
  return ByteWriter()
      .U8(kDrawing)
      .U8(operation)
      .LE16(vertical1)
      .LE16(vertical2)
      .LE16(horizontal1)
      .LE16(horizontal2)
      .LE16(valueLE)
      .LE32(value32LE)
      .Take();
}

Bytes BuildSubCommand(uint8_t subCommand, uint8_t value) {
  return Bytes{kSubCommand, subCommand, value};
}

Bytes BuildProcessKill(uint32_t valueLE) {
  return ByteWriter().U8(kProcessKill).Zeros(3).LE32(valueLE).Take();
}

Bytes BuildRelayCode(uint8_t type, const std::string& relayCode) {
  return ByteWriter().U8(type).FixedText(relayCode, 128).Take();
}

// Horizontal comes first here, unlike in BuildAreaSelection and BuildDrawing.
Bytes BuildPointerTrace(uint8_t operation, uint16_t horizontalLE, uint16_t verticalLE) {
  return ByteWriter()
      .U8(kPointerTrace)
      .U8(operation)
      .LE16(horizontalLE)
      .LE16(verticalLE)
      .Zeros(2)
      .Take();
}

// Same shape as BuildClientCutText, but the length is little-endian: 5 bytes are announced as 05
// 00 00 00.
Bytes BuildFileList(const std::string& text) {
  return ByteWriter()
      .U8(kFileList)
      .Zeros(3)
      .LE32(uint32_t(text.size()))
      .Bytes(text.data(), text.size())
      .Take();
}

Bytes BuildCursorReset() { return ByteWriter().U8(kCursorReset).Zeros(128).Take(); }

EncodingChoice ChooseEncodings(const EncodingOptions& o) {
  // Encoding 3 is not a rectangle encoding the viewer can decode, so it is
  // never offered, whatever the options say.
  auto usable = [&](int n) { return n != 3 && o.useEncoding[n]; };
  EncodingChoice c{o.preferredEncoding, {}};
  // Finds the first usable number at or below the preferred one and puts it at the head. With 8
  // preferred and only 6 and below enabled, the candidate drops to 7, then 6, which is added. If
  // nothing fits it ends at -1.
  for (int n = 10; n >= 0; --n) {
    if (n != c.preferredEncoding) continue;
    if (usable(n)) {
      c.list.push_back(n);
    } else {
      --c.preferredEncoding;  // the next lower number is the candidate in this pass
    }
  }
  // The rest follows in falling order; the chosen one is skipped so that it is not listed twice.
  for (int n = 10; n >= 0; --n) {
    if (n != c.preferredEncoding && usable(n)) c.list.push_back(n);
  }
  bool compressed = std::any_of(c.list.begin(), c.list.end(),
                                [](int32_t e) { return e == 6 || e == 7 || e == 8; });
  // The level is folded into the number itself, so level 6 becomes -250, and it is offered only
  // beside encoding 6, 7 or 8.
  if (compressed && o.useCompressLevel && o.compressLevel >= 0 && o.compressLevel <= 9)
    c.list.push_back(-256 + o.compressLevel);
  if (o.requestShapeUpdates) {
    c.list.push_back(-240);
    c.list.push_back(-239);
    if (!o.ignoreShapeUpdates) c.list.push_back(-232);
  }
  if (o.enableJpeg && o.jpegQuality >= 0 && o.jpegQuality <= 9)
    c.list.push_back(-32 + o.jpegQuality);
  // Added whatever the options say, so the list is not empty even with all encodings off.
  c.list.push_back(-224);
  c.list.push_back(-223);
  return c;
}

}  // namespace zarvik::protocol
