// The body of a Hextile tile (background, foreground, subrectangles), shared by
// Hextile and ZlibHex.  The reader is either the update stream or the inflated
// bytes of a compressed ZlibHex tile.  A row of tiles is collected as drawing
// operations while its bytes are read and drawn afterwards under the bitmap
// lock, so the lock is never held while the stream waits for the host.
#pragma once

#include <cstring>
#include <type_traits>

#include "decoder_state.h"

namespace zarvik::fb {

enum HextileBits : uint8_t {
  kHextileRaw = 0x01,
  kHextileBackground = 0x02,
  kHextileForeground = 0x04,
  kHextileAnySubrects = 0x08,
  kHextileColoured = 0x10,
  kZlibHexRaw = 0x20,
  kZlibHexTile = 0x40,
};

struct StreamReader {
  InStream& in;
  bool Read(uint8_t* dst, size_t n) {
    in.ReadExact(dst, n);
    return true;
  }
};

// Reads from inflated bytes; a body shorter than its fields ends the tile.
struct MemoryReader {
  const uint8_t* p;
  size_t left;
  bool Read(uint8_t* dst, size_t n) {
    if (n > left) return false;
    std::memcpy(dst, p, n);
    p += n;
    left -= n;
    return true;
  }
};

// Draws the collected row under the bitmap lock, also when reading the row
// failed half-way: the tiles complete by then stay drawn.
template <typename DecodeRow>
void DecodeTileRow(DecoderState& s, TileRowOps& ops, DecodeRow&& decodeRow) {
  ops.Clear();
  try {
    decodeRow();
  } catch (...) {
    DrawBatch batch(s.fb);
    ops.Draw(s);
    throw;
  }
  DrawBatch batch(s.fb);
  ops.Draw(s);
}

// Collects a non-raw tile body.  `records` must hold 255 * 6 bytes.  Returns
// false when the reader ran out (only possible for MemoryReader); what was
// complete has been collected.
template <typename Reader>
bool ApplyHextileBody(DecoderState& s, uint8_t sub, int tx, int ty, int tw, int th, Reader& rd,
                      uint32_t& bg, uint32_t& fg, uint8_t* records, TileRowOps& ops) {
  int bpp = s.conv.bytesPerPixel();
  uint8_t px[4];
  if (sub & kHextileBackground) {
    if (!rd.Read(px, size_t(bpp))) return false;
    bg = s.conv.ReadPixel(px);
  }
  ops.Fill(tx, ty, tw, th, bg);
  if (sub & kHextileForeground) {
    if (!rd.Read(px, size_t(bpp))) return false;
    fg = s.conv.ReadPixel(px);
  }
  if (!(sub & kHextileAnySubrects)) return true;
  uint8_t count;
  if (!rd.Read(&count, 1)) return false;
  if (count == 0) return true;
  bool coloured = sub & kHextileColoured;
  size_t recSize = coloured ? size_t(bpp) + 2 : 2;
  bool whole = rd.Read(records, recSize * count);
  if (!whole) {
    // Only the records the inflated body really holds are drawn.
    if constexpr (std::is_same_v<Reader, MemoryReader>) {
      size_t avail = rd.left / recSize;
      rd.Read(records, recSize * avail);
      count = uint8_t(avail);
    }
  }
  for (int i = 0; i < count; ++i) {
    const uint8_t* r = records + recSize * size_t(i);
    if (coloured) {
      fg = s.conv.ReadPixel(r);
      r += bpp;
    }
    int sx = r[0] >> 4, sy = r[0] & 15;
    int sw = (r[1] >> 4) + 1, sh = (r[1] & 15) + 1;
    ops.Fill(tx + sx, ty + sy, sw, sh, fg);
  }
  return whole;
}

}  // namespace zarvik::fb
