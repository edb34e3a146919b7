// ZRLE and ZYWRLE: 64 x 64 tiles through one deflate stream.
#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "zarvik/common/byte_order.h"
#include "zarvik/encoders/encoder.h"
#include "zarvik/framebuffer/zywrle.h"

namespace zarvik::enc {

namespace {

// Decides which bytes of a pixel value go on the wire: k24Low leaves out the top byte, k24High the
// bottom one, and k32 sends all four. k15 and k16 both take two bytes and differ only in how the
// ZYWRLE code splits the colours.
enum class Variant { k8, k15, k16, k24Low, k24High, k32 };

// A 32-bit format gets three bytes when one byte of the value is free. Pixel writes the low byte
// first whatever the viewer's byte order, so a big-endian format swaps the two 24-bit answers.
// With maxima of 255, little-endian, shifts 16, 8 and 0 give k24Low, as 255 << 16 is 0xFF0000 and
// fits; shifts 24, 16 and 8 give k24High.
Variant ChooseVariant(const PixelFormat& pf) {
  if (pf.bitsPerPixel == 8) return Variant::k8;
  if (pf.bitsPerPixel == 16) return pf.greenMax < 32 ? Variant::k15 : Variant::k16;
  // The 64-bit shift keeps bits that a 32-bit one would push out, so 256 << 24 counts as too large
  // and not as 0.
  auto fits = [](uint32_t max, unsigned shift) {
    return shift < 32 && (uint64_t(max) << shift) <= 0xFFFFFF;
  };
  bool fitsLow = fits(pf.redMax, pf.redShift) && fits(pf.greenMax, pf.greenShift) &&
                 fits(pf.blueMax, pf.blueShift);
  bool fitsHigh = pf.redShift >= 8 && pf.greenShift >= 8 && pf.blueShift >= 8;
  bool be = pf.bigEndian != 0;
  if ((fitsLow && !be) || (fitsHigh && be)) return Variant::k24Low;
  if ((fitsLow && be) || (fitsHigh && !be)) return Variant::k24High;
  return Variant::k32;
}

struct TileWriter {
  Variant variant;
  std::vector<uint8_t>& out;

  void Pixel(uint32_t v) {
    switch (variant) {
      case Variant::k8:
        out.push_back(uint8_t(v));
        break;
      case Variant::k15:
      case Variant::k16:
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
        break;
      case Variant::k24Low:
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v >> 16));
        break;
      case Variant::k24High:
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v >> 16));
        out.push_back(uint8_t(v >> 24));
        break;
      case Variant::k32:
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
        break;
    }
  }
  // Sends len - 1 as bytes that add up, ending with one below 255: 300 becomes 255, 44, and 256
  // becomes 255, 0. len must be at least 1.
  void RunLength(int len) {
    len -= 1;
    while (len >= 255) {
      out.push_back(255);
      len -= 255;
    }
    out.push_back(uint8_t(len));
  }
  // Has to agree with the bytes RunLength writes, or Tile compares wrong costs: a run of 255 takes
  // one byte, 256 takes two.
  static size_t RunBytes(int len) { return size_t(len - 1) / 255 + 1; }

  // Writes the cheapest form of a tile of n = tw x th values.
  void Tile(const uint32_t* t, int tw, int th) {
    const int n = tw * th;
    const size_t wire = variant == Variant::k8                                 ? 1
                        : (variant == Variant::k15 || variant == Variant::k16) ? 2
                        : variant == Variant::k32                              ? 4
                                                                               : 3;
    std::unordered_map<uint32_t, int> index;
    std::vector<uint32_t> palette;
    // The scan stops at the 128th colour, since a palette size has to fit beside the 0x80 flag in
    // one byte; p then becomes 0 and rules out the palette forms.
    for (int i = 0; i < n && index.size() <= 127; ++i) {
      if (index.emplace(t[i], int(palette.size())).second) palette.push_back(t[i]);
    }
    if (palette.size() == 1) {
      out.push_back(1);
      Pixel(palette[0]);
      return;
    }
    size_t p = palette.size() <= 127 ? palette.size() : 0;
    // Costs of the forms.
    size_t raw = size_t(n) * wire;
    size_t plainRle = 0, paletteRle = p ? p * wire : SIZE_MAX;
    // Runs are counted over the tile as one sequence, so they carry on across row ends.
    for (int i = 0; i < n;) {
      int j = i + 1;
      while (j < n && t[j] == t[i]) ++j;
      int len = j - i;
      plainRle += wire + RunBytes(len);
      if (p) paletteRle += len == 1 ? 1 : 1 + RunBytes(len);
      i = j;
    }
    size_t packedCost = SIZE_MAX;
    int bits = 0;
    if (p >= 2 && p <= 16) {
      bits = p == 2 ? 1 : p <= 4 ? 2 : 4;
      // Each row is padded to whole bytes. Five colours in a 64 x 64 tile of 3-byte pixels cost 15
      // + 64 * 32 = 2063 bytes, against 12288 raw.
      packedCost = p * wire + size_t(th) * size_t((tw * bits + 7) / 8);
    }
    size_t best = std::min({raw, plainRle, paletteRle, packedCost});
    // On equal costs the earlier test wins, so raw comes before packed and plain run-length comes
    // last.
    if (best == raw) {
      out.push_back(0);
      for (int i = 0; i < n; ++i) Pixel(t[i]);
    } else if (best == packedCost) {
      out.push_back(uint8_t(p));
      for (uint32_t v : palette) Pixel(v);
      int perByte = 8 / bits;
      for (int y = 0; y < th; ++y) {
        uint8_t byte = 0;
        int k = 0;
        for (int x = 0; x < tw; ++x) {
          // The first pixel takes the highest bits: with 2 bits each, the shifts are 6, 4, 2, 0.
          // Every value is in index, because a non-zero p means the scan above covered the whole
          // tile.
          byte |= uint8_t(index[t[y * tw + x]] << (8 - bits * (k + 1)));
          if (++k == perByte) {
            out.push_back(byte);
            byte = 0;
            k = 0;
          }
        }
        if (k) out.push_back(byte);
      }
    } else if (best == paletteRle) {
      out.push_back(uint8_t(0x80 | p));
      for (uint32_t v : palette) Pixel(v);
      for (int i = 0; i < n;) {
        int j = i + 1;
        while (j < n && t[j] == t[i]) ++j;
        int idx = index[t[i]];
        if (j - i == 1) {
          out.push_back(uint8_t(idx));
        } else {
          // The top bit says that a length follows; indexes end at 126, so it is free.
          out.push_back(uint8_t(0x80 | idx));
          RunLength(j - i);
        }
        i = j;
      }
    } else {
      PlainRle(t, n);
    }
  }

  void PlainRle(const uint32_t* t, int n) {
    out.push_back(0x80);
    for (int i = 0; i < n;) {
      int j = i + 1;
      while (j < n && t[j] == t[i]) ++j;
      Pixel(t[i]);
      RunLength(j - i);
      i = j;
    }
  }
};

// Largest component difference, in 8-bit steps, between pixels and their
// reconstruction.
int ZywrleError(const uint32_t* a, const uint32_t* b, int n, int variant) {
  int worst = 0;
  for (int i = 0; i < n; ++i) {
    int ra, ga, ba, rb, gb, bb;
    auto split = [variant](uint32_t v, int* r, int* g, int* bl) {
      if (variant == 16) {
        *r = int((v >> 11) & 31) << 3, *g = int((v >> 5) & 63) << 2, *bl = int(v & 31) << 3;
      } else if (variant == 15) {
        *r = int((v >> 10) & 31) << 3, *g = int((v >> 5) & 31) << 3, *bl = int(v & 31) << 3;
      } else {
        *r = int((v >> 16) & 255), *g = int((v >> 8) & 255), *bl = int(v & 255);
      }
    };
    // The 15-bit variant has no room for bit 15: a format that uses it (the
    // viewer's 16-bit format with greenMax 31 does) loses it in the transform.
    if (variant == 15 && ((a[i] ^ b[i]) & 0x8000u)) return 255;
    split(a[i], &ra, &ga, &ba);
    split(b[i], &rb, &gb, &bb);
    worst = std::max({worst, std::abs(ra - rb), std::abs(ga - gb), std::abs(ba - bb)});
  }
  return worst;
}

}  // namespace

void Encoder::EncodeZRLE(const Rect& r, bool zywrle, std::vector<uint8_t>& out) {
  Variant variant = ChooseVariant(pf_);
  int zv = variant == Variant::k16 ? 16 : variant == Variant::k15 ? 15 : 32;
  bool transform = zywrle && variant != Variant::k8;
  std::vector<uint8_t> tiles;
  TileWriter writer{variant, tiles};
  std::vector<uint32_t> tile(64 * 64), coef(64 * 64), check(64 * 64), work(64 * 64);
  for (int ty = 0; ty < r.h; ty += 64) {
    int th = std::min(64, r.h - ty);
    for (int tx = 0; tx < r.w; tx += 64) {
      int tw = std::min(64, r.w - tx);
      for (int y = 0; y < th; ++y) {
        // vals_ is addressed from the rectangle's own corner, without r.x and r.y. Rows are packed
        // tw apart, so an edge tile fills just the first tw * th entries.
        std::copy_n(vals_.data() + size_t(ty + y) * valsW_ + tx, tw, tile.data() + y * tw);
      }
      bool solid = std::all_of(tile.begin(), tile.begin() + tw * th,
                               [&](uint32_t v) { return v == tile[0]; });
      if (transform && !solid) {
        ZywrleForward(tile.data(), tw, th, options_.zywrleLevel, zv, coef.data());
        // The piecewise-linear step wraps around for a few extreme pairs; a
        // tile that would not come back close to its pixels is sent as plain
        // run-length data instead, which the viewer leaves untransformed.
        std::copy_n(coef.data(), tw * th, check.data());
        fb::ZywrleInverse(check.data(), tw, th, options_.zywrleLevel,
                          zv == 16   ? fb::ZywrleVariant::k16
                          : zv == 15 ? fb::ZywrleVariant::k15
                                     : fb::ZywrleVariant::k32,
                          work.data());
        // The wider limit of 24 is three steps of a 5-bit component, room for the bits lost in
        // packing.
        if (ZywrleError(tile.data(), check.data(), tw * th, zv) <= (zv == 32 ? 2 : 24)) {
          // A raw-tile mark, then the coefficients as a tile of their own.
          tiles.push_back(0);
          writer.Tile(coef.data(), tw, th);
          ++zywrleStats_.transformed;
        } else {
          // Tile is not used here: it could choose the raw form, whose leading 0 is also the mark
          // of a transformed tile.
          writer.PlainRle(tile.data(), tw * th);
          ++zywrleStats_.fallback;
        }
      } else {
        writer.Tile(tile.data(), tw, th);
      }
    }
  }
  // The length goes in front but is known only after compression, so four bytes are reserved. The
  // place is kept as an offset because out may move when it grows.
  size_t at = out.size();
  out.resize(at + 4);
  zrle_.Compress(tiles.data(), tiles.size(), out);
  StoreBE32(out.data() + at, uint32_t(out.size() - at - 4));
}

}  // namespace zarvik::enc
