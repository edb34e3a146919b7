// ZRLE and ZYWRLE: 64 x 64 tiles (solid, packed palette, run-length or raw)
// inside one session-long zlib stream; ZYWRLE's raw tiles carry wavelet
// coefficients.
#include <algorithm>

#include "decoder_state.h"
#include "zarvik/common/log.h"
#include "zarvik/framebuffer/zywrle.h"

namespace zarvik::fb {

namespace {

enum class Variant { k8, k15, k16, k24Low, k24High, k32 };

Variant ChooseVariant(const PixelFormat& pf) {
  if (pf.bitsPerPixel == 8) return Variant::k8;
  if (pf.bitsPerPixel == 16) return pf.greenMax < 32 ? Variant::k15 : Variant::k16;
  auto fitsIn24 = [](uint32_t max, unsigned shift) {
    return shift < 32 && (uint64_t(max) << shift) <= 0xFFFFFF;
  };
  bool fitsLow = fitsIn24(pf.redMax, pf.redShift) && fitsIn24(pf.greenMax, pf.greenShift) &&
                 fitsIn24(pf.blueMax, pf.blueShift);
  bool fitsHigh = pf.redShift >= 8 && pf.greenShift >= 8 && pf.blueShift >= 8;
  bool be = pf.bigEndian != 0;
  if ((fitsLow && !be) || (fitsHigh && be)) return Variant::k24Low;
  if ((fitsLow && be) || (fitsHigh && !be)) return Variant::k24High;
  return Variant::k32;
}

int WireSize(Variant v) {
  switch (v) {
    case Variant::k8:
      return 1;
    case Variant::k15:
    case Variant::k16:
      return 2;
    case Variant::k24Low:
    case Variant::k24High:
      return 3;
    default:
      return 4;
  }
}

template <int kWire, bool kHigh>
inline uint32_t ReadValue(ZlibInStream& zis) {
  const uint8_t* p = zis.Take(kWire);
  if constexpr (kWire == 1) {
    return p[0];
  } else if constexpr (kWire == 2) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
  } else if constexpr (kWire == 3) {
    uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    return kHigh ? v << 8 : v;
  } else {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  }
}

[[noreturn]] void BadTile() { throw DecodeError("ZRLE tile data run beyond the tile"); }

// What a decoded tile holds.
enum class TileKind {
  kSolid,         // one colour, in *solid
  kColours,       // colours 0xFFRRGGBB in the tile buffer
  kCoefficients,  // ZYWRLE coefficient values in the tile buffer
};

// Decodes one tile.  Ordinary tiles come out as colours straight away (the
// palette is converted once per tile, runs once per run); only tiles carrying
// ZYWRLE coefficients keep pixel values, for the inverse transform.
template <int kWire, bool kHigh>
TileKind DecodeTile(ZlibInStream& zis, const PixelConverter& conv, uint32_t* tile, int tw, int th,
                    bool zywrle, uint32_t* solid) {
  const int n = tw * th;
  bool marked = false;
  for (;;) {
    uint8_t mode = zis.ReadU8();
    int p = mode & 0x7F;
    // Colours, or values for a coefficient tile.
    auto out = [&](uint32_t v) { return marked ? v : conv.Convert(v); };
    uint32_t palette[128];
    for (int i = 0; i < p; ++i) palette[i] = out(ReadValue<kWire, kHigh>(zis));
    // Indices beyond the palette pick value 0 rather than a stale entry.
    std::fill(palette + p, palette + 128, out(0));
    const TileKind kind = marked ? TileKind::kCoefficients : TileKind::kColours;
    if (p == 1) {
      if (!marked) {
        *solid = palette[0];
        return TileKind::kSolid;
      }
      std::fill(tile, tile + n, palette[0]);
      return kind;
    }
    if (!(mode & 0x80)) {
      if (p == 0) {
        if (zywrle && !marked) {
          marked = true;
          continue;  // the coefficients follow as a tile of their own
        }
        if (!marked && kWire != 3) {
          // Raw pixels convert straight from the inflated bytes.
          for (int y = 0; y < th; ++y) {
            conv.ConvertRow(zis.Take(size_t(tw) * kWire), tile + y * tw, size_t(tw));
          }
        } else {
          for (int i = 0; i < n; ++i) tile[i] = out(ReadValue<kWire, kHigh>(zis));
        }
        return kind;
      }
      int bits = p == 2 ? 1 : p <= 4 ? 2 : p <= 16 ? 4 : 8;
      int perByte = 8 / bits;
      uint32_t idxMask = (1u << bits) - 1;
      int rowBytes = (tw * bits + 7) / 8;
      for (int y = 0; y < th; ++y) {
        const uint8_t* row = zis.Take(size_t(rowBytes));
        uint32_t* dst = tile + y * tw;
        for (int x = 0; x < tw; ++x) {
          int shift = 8 - bits * (x % perByte + 1);
          uint32_t idx = (row[x / perByte] >> shift) & idxMask;
          dst[x] = palette[idx & 0x7F];
        }
      }
      return kind;
    }
    auto runLength = [&zis]() {
      int len = 1;
      uint8_t b;
      do {
        b = zis.ReadU8();
        len += b;
        if (len > 64 * 64) BadTile();
      } while (b == 255);
      return len;
    };
    int i = 0;
    if (p == 0) {
      while (i < n) {
        uint32_t v = out(ReadValue<kWire, kHigh>(zis));
        int len = runLength();
        if (len > n - i) BadTile();
        std::fill(tile + i, tile + i + len, v);
        i += len;
      }
    } else {
      while (i < n) {
        uint8_t b = zis.ReadU8();
        int len = (b & 0x80) ? runLength() : 1;
        if (len > n - i) BadTile();
        std::fill(tile + i, tile + i + len, palette[b & 0x7F]);
        i += len;
      }
    }
    return kind;
  }
}

template <int kWire, bool kHigh>
void DecodeTiles(DecoderState& s, const RectHeader& h, int level, Variant variant) {
  ZlibInStream& zis = *s.zrle;
  uint32_t* tile = s.zrleTile.data();
  bool zywrle = level > 0 && variant != Variant::k8;
  ZywrleVariant zv = variant == Variant::k16   ? ZywrleVariant::k16
                     : variant == Variant::k15 ? ZywrleVariant::k15
                                               : ZywrleVariant::k32;
  for (int ty = 0; ty < h.height; ty += 64) {
    int th = std::min(64, h.height - ty);
    for (int tx = 0; tx < h.width; tx += 64) {
      int tw = std::min(64, h.width - tx);
      uint32_t solid = 0;
      TileKind kind = DecodeTile<kWire, kHigh>(zis, s.conv, tile, tw, th, zywrle, &solid);
      if (kind == TileKind::kCoefficients) {
        ZywrleInverse(tile, tw, th, level, zv, s.zywrleWork.data());
        for (int i = 0; i < tw * th; ++i) tile[i] = s.conv.Convert(tile[i]);
      }
      DrawBatch batch(s.fb);
      if (kind == TileKind::kSolid) {
        s.fb.FillSolid(h.x + tx, h.y + ty, tw, th, solid);
      } else {
        s.fb.PutPixels(h.x + tx, h.y + ty, tw, th, tile, size_t(tw));
      }
    }
  }
}

}  // namespace

void DecodeZRLE(DecoderState& s, const RectHeader& h, InStream& in) {
  if (!s.conv.supported()) {
    Log::Get().Print(0, "Invalid number of bits per pixel: %d\n", s.conv.format().bitsPerPixel);
    throw DecodeError("ZRLE rectangle in an unsupported pixel format");
  }
  if (!s.zrle) s.zrle = std::make_unique<ZlibInStream>();
  s.zrleTile.resize(64 * 64);
  s.zywrleWork.resize(64 * 64);
  int level = 0;
  if (h.encoding == 10) {
    int q = s.options.jpegQuality;
    level = !s.options.enableJpeg ? 1 : q <= 2 ? 3 : q <= 5 ? 2 : 1;
  }
  Variant variant = ChooseVariant(s.conv.format());
  try {
    s.zrle->StartBlock(in);
    switch (WireSize(variant)) {
      case 1:
        DecodeTiles<1, false>(s, h, level, variant);
        break;
      case 2:
        DecodeTiles<2, false>(s, h, level, variant);
        break;
      case 3:
        if (variant == Variant::k24High) {
          DecodeTiles<3, true>(s, h, level, variant);
        } else {
          DecodeTiles<3, false>(s, h, level, variant);
        }
        break;
      default:
        DecodeTiles<4, false>(s, h, level, variant);
        break;
    }
    s.zrle->EndBlock();
  } catch (const DecodeError& e) {
    Log::Get().Print(0, "ZRLE decoder exception: %s\n", e.what());
    throw;
  }
}

}  // namespace zarvik::fb
