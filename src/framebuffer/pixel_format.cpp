/*
 * Converts a pixel format between its wire bytes and a PixelFormat, and builds the preset formats.
 * Parse and Serialise share one layout: four single bytes, three big-endian 16-bit maxima, then
 * three shifts.
 */
#include "zarvik/framebuffer/pixel_format.h"

#include "zarvik/common/byte_order.h"

namespace zarvik::fb {

// Reads bytes 0 to 12 without checking any value, so the caller must supply at least 13 bytes.
PixelFormat PixelFormat::Parse(const uint8_t* wire) {
  PixelFormat pf;
  pf.bitsPerPixel = wire[0];
  pf.depth = wire[1];
  pf.bigEndian = wire[2];
  pf.trueColour = wire[3];
  pf.redMax = LoadBE16(wire + 4);
  pf.greenMax = LoadBE16(wire + 6);
  pf.blueMax = LoadBE16(wire + 8);
  pf.redShift = wire[10];
  pf.greenShift = wire[11];
  pf.blueShift = wire[12];
  return pf;
}

// Writes 16 bytes; the last three are padding that Parse ignores.
void PixelFormat::Serialise(uint8_t* wire) const {
  wire[0] = bitsPerPixel;
  wire[1] = depth;
  wire[2] = bigEndian;
  wire[3] = trueColour;
  StoreBE16(wire + 4, redMax);
  StoreBE16(wire + 6, greenMax);
  StoreBE16(wire + 8, blueMax);
  wire[10] = redShift;
  wire[11] = greenShift;
  wire[12] = blueShift;
  wire[13] = wire[14] = wire[15] = 0;
}

static PixelFormat Make(uint8_t bpp, uint8_t depth, uint8_t bigEndian, uint16_t rmax, uint8_t rs,
                        uint16_t gmax, uint8_t gs, uint16_t bmax, uint8_t bs) {
  PixelFormat pf;
  pf.bitsPerPixel = bpp;
  pf.depth = depth;
  pf.bigEndian = bigEndian;
  pf.trueColour = 1;
  pf.redMax = rmax;
  pf.greenMax = gmax;
  pf.blueMax = bmax;
  pf.redShift = rs;
  pf.greenShift = gs;
  pf.blueShift = bs;
  return pf;
}

// Arguments pair each maximum with its shift, red first: here red fills bits 0-5, green 6-10 and
// blue 11-15, so 0x003F is full red.
PixelFormat PixelFormat::FullColour() { return Make(16, 16, 1, 63, 0, 31, 6, 31, 11); }
PixelFormat PixelFormat::Colours256() { return Make(8, 8, 1, 7, 0, 7, 3, 3, 6); }
PixelFormat PixelFormat::Colours64() { return Make(8, 6, 0, 3, 4, 3, 2, 3, 0); }
PixelFormat PixelFormat::Colours8() { return Make(8, 3, 0, 1, 2, 1, 1, 1, 0); }
PixelFormat PixelFormat::TrueColour32() { return Make(32, 24, 0, 255, 16, 255, 8, 255, 0); }

}  // namespace zarvik::fb
