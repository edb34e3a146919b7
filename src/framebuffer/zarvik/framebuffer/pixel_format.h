// The 16-byte pixel format record exchanged with the host, and the formats the
// viewer itself asks for.
#pragma once

#include <cstdint>

namespace zarvik::fb {

struct PixelFormat {
  static constexpr int kWireSize = 16;

  uint8_t bitsPerPixel = 32;
  uint8_t depth = 24;
  uint8_t bigEndian = 0;
  uint8_t trueColour = 1;
  uint16_t redMax = 255;
  uint16_t greenMax = 255;
  uint16_t blueMax = 255;
  uint8_t redShift = 16;
  uint8_t greenShift = 8;
  uint8_t blueShift = 0;

  // Reads the record from 16 wire bytes (maxima big-endian, padding ignored).
  static PixelFormat Parse(const uint8_t* wire);
  // Writes the 16 wire bytes, padding zero.
  void Serialise(uint8_t* wire) const;

  int bytesPerPixel() const { return (bitsPerPixel + 7) / 8; }
  // Fill colours, palettes and filtered Tight data travel as 3 bytes R, G, B
  // when the format holds exactly 8 bits per component in 24 bits.
  bool IsPacked24() const {
    return depth == 24 && redMax == 255 && greenMax == 255 && blueMax == 255;
  }

  bool operator==(const PixelFormat&) const = default;

  // The formats the viewer requests (bigEndian as kept in the viewer's records).
  static PixelFormat FullColour();    // 16 bpp
  static PixelFormat Colours256();    // 8 bpp, 3-3-2
  static PixelFormat Colours64();     // 8 bpp, 2-2-2
  static PixelFormat Colours8();      // 8 bpp, 1-1-1
  static PixelFormat TrueColour32();  // 32 bpp, depth 24, red in bits 16-23
};

}  // namespace zarvik::fb
