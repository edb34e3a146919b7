// The bytes of every message the viewer sends to the host.  Each builder
// returns the whole message, type byte first; integers are big-endian unless
// the name of the argument says little-endian.  The session's senders pick the
// stream (control or update) and write them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarvik/framebuffer/pixel_format.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::protocol {

using Bytes = std::vector<uint8_t>;

// Client message types (the vocabulary table's).
using ClientMessageType = wire::ClientMessageType;
using enum wire::ClientMessageType;

// A message that is its type byte alone (8, 31, 32, 37, 40).
Bytes BuildTypeOnly(uint8_t type);
// Type byte and seven zero bytes (16, 19, 35).
Bytes BuildSevenZeros(uint8_t type);
// Type byte and one value byte (7, 22, 23, 24, 25, 30).
Bytes BuildTwoByte(uint8_t type, uint8_t value);

// 20 bytes; bigEndian always goes out as 0.
Bytes BuildSetPixelFormat(const fb::PixelFormat& pf);
Bytes BuildSetEncodings(const std::vector<int32_t>& encodings);
Bytes BuildFramebufferUpdateRequest(bool incremental, uint16_t x, uint16_t y, uint16_t w,
                                    uint16_t h);
Bytes BuildKeyEvent(bool down, uint8_t capsIndicator, uint32_t keysym);
// Negative coordinates go out as 0.
Bytes BuildPointerEvent(uint8_t buttonMask, int x, int y);
Bytes BuildClientCutText(const std::string& text);
// Type 7: 1 when bit 7 (0x80) of featureFlags is set.
Bytes BuildFeatureBit(uint16_t featureFlags);
Bytes BuildServerModeEcho(uint8_t modeA, bool modeB, uint16_t modeC, uint8_t remoteCursorMode,
                          bool driverMode);
// Type 12 with four little-endian coordinates.
Bytes BuildAreaSelection(uint8_t operation, uint16_t vertical1, uint16_t vertical2,
                         uint16_t horizontal1, uint16_t horizontal2);
// Type 12, operation 3: one raw value in the first coordinate field.
Bytes BuildMonitorSelection(uint16_t value);
// Types 13, 38, 41: flag, two zeros, 32-bit value.
Bytes BuildFlagValue(uint8_t type, uint8_t flag, uint32_t value);
// Type 14: at most 255 characters, zero-padded to 256 bytes.
Bytes BuildLaunchText(const std::string& text);
// Type 15: the length or code, then the text (empty for a bare code).
Bytes BuildChat(uint32_t lengthOrCode, const std::string& text);
Bytes BuildDrawing(uint8_t operation, uint16_t vertical1, uint16_t vertical2, uint16_t horizontal1,
                   uint16_t horizontal2, uint16_t valueLE, uint32_t value32LE);
Bytes BuildSubCommand(uint8_t subCommand, uint8_t value);
Bytes BuildProcessKill(uint32_t valueLE);
// Types 21 and 28: relayCode zero-padded to 128 bytes.
Bytes BuildRelayCode(uint8_t type, const std::string& relayCode);
Bytes BuildPointerTrace(uint8_t operation, uint16_t horizontalLE, uint16_t verticalLE);
Bytes BuildFileList(const std::string& text);
// Type 39: 128 zero bytes.
Bytes BuildCursorReset();

// The encodings offered to the host, in order of preference.
struct EncodingChoice {
  int preferredEncoding;  // as left by the choice (it moves down past refused ones)
  std::vector<int32_t> list;
};
struct EncodingOptions {
  int preferredEncoding = 7;
  bool useEncoding[11] = {true, true, true, false, true, true, true, true, true, true, true};
  bool useCompressLevel = true;
  int compressLevel = 5;
  bool enableJpeg = true;
  int jpegQuality = 5;
  bool requestShapeUpdates = false;
  bool ignoreShapeUpdates = false;
};
EncodingChoice ChooseEncodings(const EncodingOptions& options);

}  // namespace zarvik::protocol
