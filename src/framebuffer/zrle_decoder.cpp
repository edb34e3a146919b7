// ZRLE and ZYWRLE: 64 x 64 tiles (solid, packed palette, run-length or raw)
// inside one session-long zlib stream; ZYWRLE's raw tiles carry wavelet
// coefficients.
#include <algorithm>
#include <bit>
#include <cstring>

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

// Reads the inflated bytes through local pointers and goes back to the
// stream only to inflate more, so the tile loops do not pay a call and a
// bounds check in the stream object for every byte.
class TileReader {
 public:
  explicit TileReader(ZlibInStream& zis) : zis_(zis), p_(zis.pos()), e_(zis.limit()) {}
  TileReader(const TileReader&) = delete;
  TileReader& operator=(const TileReader&) = delete;
  // Hands the read position back to the stream (before EndBlock).
  void Sync() { zis_.SetPos(p_); }

  size_t available() const { return size_t(e_ - p_); }
  const uint8_t* Take(size_t k) {
    if (available() < k) Refill(k);
    const uint8_t* p = p_;
    p_ += k;
    return p;
  }
  uint8_t U8() { return *Take(1); }
  // Unchecked access for callers that made sure enough bytes are there.
  const uint8_t*& cursor() { return p_; }

 private:
  void Refill(size_t k) {
    zis_.SetPos(p_);
    zis_.Ensure(k);
    p_ = zis_.pos();
    e_ = zis_.limit();
  }

  ZlibInStream& zis_;
  const uint8_t* p_;
  const uint8_t* e_;
};

template <int kWire, bool kHigh>
inline uint32_t Value(const uint8_t* p) {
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

// The tile buffer has room for this many entries past a full tile: runs are
// written in whole groups of 16 and packed rows in whole bytes of indices,
// and what a group writes past its end is overwritten by what follows (or
// lies in this slack).
constexpr int kTileSlack = 16;
constexpr int kMaxRun = 64 * 64;
// Most bytes one run takes: a 4-byte pixel and the run-length bytes up to the
// one that makes the length exceed a tile.
constexpr size_t kMaxRunItem = 4 + (kMaxRun + 254) / 255;

inline void FillRun(uint32_t* d, int len, uint32_t v) {
  for (int k = 0; k < len; k += 16) {
    for (int j = 0; j < 16; ++j) d[k + j] = v;
  }
}

// How many of the 8 bytes at p come before the first with bit 7 set (8 if
// none has it): in palette run-length data, the single pixels before a run.
inline int SinglePixels(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  const uint64_t flags = word & 0x8080808080808080u;
  if (flags == 0) return 8;
  if constexpr (std::endian::native == std::endian::little) {
    return std::countr_zero(flags) >> 3;
  } else {
    return std::countl_zero(flags) >> 3;
  }
}

// A run length: 1 plus bytes read up to and including the first that is not
// 255.  `next` yields the bytes; len is the length counted so far.
template <typename Next>
inline int RunLength(int len, Next next) {
  uint8_t b;
  do {
    b = next();
    len += b;
    if (len > kMaxRun) BadTile();
  } while (b == 255);
  return len;
}

// Packed palette indices of kBits bits, most significant first, each row
// starting on a byte boundary.  For 1- and 2-bit indices the colours of every
// half byte are put together first, so a byte becomes two block copies
// instead of eight or four lookups.
template <int kBits>
void UnpackRows(TileReader& rd, const uint32_t* palette, uint32_t* tile, int tw, int th) {
  constexpr int kPerByte = 8 / kBits;
  constexpr unsigned kMask = kBits == 8 ? 0x7F : (1u << kBits) - 1;
  const int rowBytes = (tw * kBits + 7) / 8;
  if constexpr (kBits <= 2) {
    constexpr int kPerNibble = 4 / kBits;
    uint32_t nibbles[16][kPerNibble];
    for (unsigned v = 0; v < 16; ++v) {
      for (int k = 0; k < kPerNibble; ++k) {
        nibbles[v][k] = palette[(v >> (4 - kBits * (k + 1))) & kMask];
      }
    }
    for (int y = 0; y < th; ++y) {
      const uint8_t* row = rd.Take(size_t(rowBytes));
      uint32_t* d = tile + y * tw;
      for (int i = 0; i < rowBytes; ++i, d += kPerByte) {
        std::memcpy(d, nibbles[row[i] >> 4], sizeof(nibbles[0]));
        std::memcpy(d + kPerNibble, nibbles[row[i] & 15], sizeof(nibbles[0]));
      }
    }
  } else {
    for (int y = 0; y < th; ++y) {
      const uint8_t* row = rd.Take(size_t(rowBytes));
      uint32_t* d = tile + y * tw;
      for (int i = 0; i < rowBytes; ++i, d += kPerByte) {
        const unsigned b = row[i];
        for (int k = 0; k < kPerByte; ++k) d[k] = palette[(b >> (8 - kBits * (k + 1))) & kMask];
      }
    }
  }
}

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
TileKind DecodeTile(TileReader& rd, const PixelConverter& conv, uint32_t* tile, int tw, int th,
                    bool zywrle, uint32_t* solid) {
  const int n = tw * th;
  bool marked = false;
  for (;;) {
    uint8_t mode = rd.U8();
    int p = mode & 0x7F;
    // Colours, or values for a coefficient tile.
    auto out = [&](uint32_t v) { return marked ? v : conv.Convert(v); };
    uint32_t palette[128];
    const uint8_t* pal = rd.Take(size_t(p) * kWire);
    for (int i = 0; i < p; ++i) palette[i] = out(Value<kWire, kHigh>(pal + i * kWire));
    const TileKind kind = marked ? TileKind::kCoefficients : TileKind::kColours;
    if (p == 1) {
      if (!marked) {
        *solid = palette[0];
        return TileKind::kSolid;
      }
      std::fill(tile, tile + n, palette[0]);
      return kind;
    }
    // Indices beyond the palette pick value 0 rather than a stale entry.
    if (p > 0) std::fill(palette + p, palette + 128, out(0));
    if (!(mode & 0x80)) {
      if (p == 0) {
        if (zywrle && !marked) {
          marked = true;
          continue;  // the coefficients follow as a tile of their own
        }
        for (int y = 0; y < th; ++y) {
          const uint8_t* src = rd.Take(size_t(tw) * kWire);
          uint32_t* dst = tile + y * tw;
          if (!marked && kWire != 3) {
            // Raw pixels convert straight from the inflated bytes.
            conv.ConvertRow(src, dst, size_t(tw));
          } else {
            for (int x = 0; x < tw; ++x) dst[x] = out(Value<kWire, kHigh>(src + x * kWire));
          }
        }
        return kind;
      }
      if (p == 2) {
        UnpackRows<1>(rd, palette, tile, tw, th);
      } else if (p <= 4) {
        UnpackRows<2>(rd, palette, tile, tw, th);
      } else if (p <= 16) {
        UnpackRows<4>(rd, palette, tile, tw, th);
      } else {
        UnpackRows<8>(rd, palette, tile, tw, th);
      }
      return kind;
    }
    // Run-length data.  While the bytes of a whole step are surely inflated,
    // they are parsed without checking for the end of the inflated data.
    // Whether a byte carries a run length varies too much to predict, so the
    // parsing avoids branching on it where it can.
    int i = 0;
    if (p == 0) {
      while (i < n) {
        uint32_t v;
        int len;
        if (rd.available() >= kMaxRunItem) {
          const uint8_t*& q = rd.cursor();
          v = out(Value<kWire, kHigh>(q));
          unsigned first = q[kWire];
          q += kWire + 1;
          len = 1 + int(first);
          if (first == 255) len = RunLength(len, [&q] { return *q++; });
        } else {
          v = out(Value<kWire, kHigh>(rd.Take(kWire)));
          len = RunLength(1, [&rd] { return rd.U8(); });
        }
        if (len > n - i) BadTile();
        FillRun(tile + i, len, v);
        i += len;
      }
    } else {
      while (i < n) {
        unsigned b;
        int len;
        if (rd.available() >= kMaxRunItem + 8) {
          // Single pixels (bytes with bit 7 clear) are taken up to 8 at a
          // time, then the run that ends them, if any.
          const uint8_t*& q = rd.cursor();
          int single = std::min(SinglePixels(q), n - i);
          for (int j = 0; j < 8; ++j) tile[i + j] = palette[q[j] & 0x7F];
          q += single;
          i += single;
          if (single == 8 || i == n) continue;
          b = q[0];  // bit 7 set
          unsigned first = q[1];
          q += 2;
          len = 1 + int(first);
          if (first == 255) len = RunLength(len, [&q] { return *q++; });
        } else {
          b = rd.U8();
          len = (b & 0x80) ? RunLength(1, [&rd] { return rd.U8(); }) : 1;
        }
        if (len > n - i) BadTile();
        FillRun(tile + i, len, palette[b & 0x7F]);
        i += len;
      }
    }
    return kind;
  }
}

template <int kWire, bool kHigh>
void DecodeTiles(DecoderState& s, const RectHeader& h, int level, Variant variant) {
  TileReader rd(*s.zrle);
  uint32_t* tile = s.zrleTile.data();
  bool zywrle = level > 0 && variant != Variant::k8;
  ZywrleVariant zv = variant == Variant::k16   ? ZywrleVariant::k16
                     : variant == Variant::k15 ? ZywrleVariant::k15
                                               : ZywrleVariant::k32;
  // Each tile is decoded into the tile buffer first (which may wait for the
  // host) and takes the bitmap lock only to be written.
  for (int ty = 0; ty < h.height; ty += 64) {
    int th = std::min(64, h.height - ty);
    for (int tx = 0; tx < h.width; tx += 64) {
      int tw = std::min(64, h.width - tx);
      uint32_t solid = 0;
      TileKind kind = DecodeTile<kWire, kHigh>(rd, s.conv, tile, tw, th, zywrle, &solid);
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
  rd.Sync();
}

}  // namespace

void DecodeZRLE(DecoderState& s, const RectHeader& h, InStream& in) {
  if (!s.conv.supported()) {
    Log::Get().Print(0, "Invalid number of bits per pixel: %d\n", s.conv.format().bitsPerPixel);
    throw DecodeError("ZRLE rectangle in an unsupported pixel format");
  }
  if (!s.zrle) s.zrle = std::make_unique<ZlibInStream>();
  s.zrleTile.resize(64 * 64 + kTileSlack);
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
