/*
 * Turns rows of 8, 16 or 32-bit pixels into 0xFFRRGGBB colours. SetFormat does the costly work
 * once per format: it fills lookup tables and picks the quickest route that gives the same result,
 * and ConvertRow then only follows that choice. For 16-bit pixels on x86-64 the vector loops take
 * the bulk of a row and the table takes the rest, so both must agree on every value; FindScaler
 * checks that before the loops are enabled.
 */
#include "zarvik/framebuffer/pixel_converter.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define ZARVIK_X86_VECTORS 1
#endif

namespace zarvik::fb {

namespace {

#if ZARVIK_X86_VECTORS
// Everything the vector loops need for one format, as 16-bit lane values and
// shift counts.
struct Vec16Params {
  // The arrays are indexed by component: 0 red, 1 green, 2 blue.
  uint16_t shift[3], max[3], pre[3], post[3], k[3];
};

// One component of eight pixels: ((v >> shift) & max) scaled to 0..255.
inline __m128i Component(__m128i v, const Vec16Params& p, int c) {
  __m128i x = _mm_and_si128(_mm_srl_epi16(v, _mm_cvtsi32_si128(p.shift[c])),
                            _mm_set1_epi16(short(p.max[c])));
  x = _mm_sll_epi16(x, _mm_cvtsi32_si128(p.pre[c]));
  // Keeps the high 16 bits of each product, the >> 16 of FindScaler's formula; pre has moved the
  // component to the top of the lane so that little precision is lost.
  x = _mm_mulhi_epu16(x, _mm_set1_epi16(short(p.k[c])));
  return _mm_srl_epi16(x, _mm_cvtsi32_si128(p.post[c]));
}

// Converts n & ~7 pixels; returns how many.
size_t ConvertRow16Sse2(const uint8_t* src, uint32_t* dst, size_t n, const Vec16Params& p) {
  const __m128i top = _mm_set1_epi16(short(0xFF00));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
    __m128i r = Component(v, p, 0), g = Component(v, p, 1), b = Component(v, p, 2);
    __m128i gb = _mm_or_si128(_mm_slli_epi16(g, 8), b);  // per lane: green, blue
    __m128i ar = _mm_or_si128(r, top);                   // per lane: 0xFF, red
    // Interleaving puts gb in the low half and ar in the high half of each 32-bit colour: 0x3456
    // and 0xFF12 become 0xFF123456. The low unpack gives pixels 0 to 3, the high one 4 to 7.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi16(gb, ar));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), _mm_unpackhi_epi16(gb, ar));
  }
  return i;
}

// Built for AVX2 whatever the rest of the program targets, so it may run only after SetFormat has
// found that the processor supports it.
__attribute__((target("avx2"))) inline __m256i Component256(__m256i v, const Vec16Params& p,
                                                            int c) {
  __m256i x = _mm256_and_si256(_mm256_srl_epi16(v, _mm_cvtsi32_si128(p.shift[c])),
                               _mm256_set1_epi16(short(p.max[c])));
  x = _mm256_sll_epi16(x, _mm_cvtsi32_si128(p.pre[c]));
  x = _mm256_mulhi_epu16(x, _mm256_set1_epi16(short(p.k[c])));
  return _mm256_srl_epi16(x, _mm_cvtsi32_si128(p.post[c]));
}

// Converts n & ~15 pixels; returns how many.
__attribute__((target("avx2"))) size_t ConvertRow16Avx2(const uint8_t* src, uint32_t* dst, size_t n,
                                                        const Vec16Params& p) {
  const __m256i top = _mm256_set1_epi16(short(0xFF00));
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i));
    // Unpacking works within 128-bit halves: order the 64-bit quarters
    // 0, 2, 1, 3 so the halves come out as pixels 0-7 and 8-15.
    v = _mm256_permute4x64_epi64(v, 0xD8);
    __m256i r = Component256(v, p, 0), g = Component256(v, p, 1), b = Component256(v, p, 2);
    __m256i gb = _mm256_or_si256(_mm256_slli_epi16(g, 8), b);
    __m256i ar = _mm256_or_si256(r, top);
    // After the reordering the low halves hold pixels 0-3 and 4-7 and the high halves 8-11 and
    // 12-15, so the two stores come out in pixel order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_unpacklo_epi16(gb, ar));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 8), _mm256_unpackhi_epi16(gb, ar));
  }
  return i;
}
#endif

}  // namespace

// Looks for a shift, multiply, shift that replaces the division by max in 16-bit lanes, and
// accepts it only if it equals Scale for every c from 0 to max. Returns false when no such triple
// fits, and the format then stays with the table.
bool PixelConverter::FindScaler(uint32_t max, Scaler* out) {
  if (max > 0xFFFF) return false;
  if (max == 0) {
    *out = Scaler{16, 0, 0};  // everything scales to 0
    return true;
  }
  unsigned bits = unsigned(std::bit_width(max));
  unsigned pre = 16 - bits;  // c << pre stays below 2^16 for every c <= max
  for (unsigned post = 0; post < 16; ++post) {
    // Rounds 255 * 2^(bits + post) / max up. For max 31, bits is 5 and pre 11, and the first
    // candidate is 8190 / 31 = 264; c = 31 then gives 63488 * 264 >> 16 = 255.
    uint64_t k = ((uint64_t(255) << (bits + post)) + max - 1) / max;
    // k grows with post, so once it no longer fits a 16-bit lane no later one will.
    if (k > 0xFFFF) break;
    bool exact = true;
    for (uint32_t c = 0; c <= max && exact; ++c) {
      // Both factors stay below 2^16, so the product fits in 32 bits.
      exact = (((c << pre) * uint32_t(k)) >> 16 >> post) == Scale(c, max);
    }
    if (exact) {
      *out = Scaler{uint16_t(pre), uint16_t(post), uint16_t(k)};
      return true;
    }
  }
  return false;
}

// Starts with the default PixelFormat, so the routes and tables are set before the first
// ConvertRow.
PixelConverter::PixelConverter() { SetFormat(PixelFormat()); }

void PixelConverter::SetFormat(const PixelFormat& pf) {
  pf_ = pf;
  // Shift counts act modulo 32, as the hardware shift of the original
  // conversion did.
  rs_ = pf.redShift & 31;
  gs_ = pf.greenShift & 31;
  bs_ = pf.blueShift & 31;
  rMax_ = pf.redMax;
  gMax_ = pf.greenMax;
  bMax_ = pf.blueMax;
  // Everything derived from the previous format is dropped first, since the branches below set
  // only what their own depth needs.
  table_.clear();
  rTab_.clear();
  gTab_.clear();
  bTab_.clear();
  fast32_ = identity32_ = false;
  vector16_ = Vector16::kNone;
  switch (pf.bitsPerPixel) {
    case 8:
    case 16: {
      bpp_ = pf.bitsPerPixel / 8;
      // One entry for each possible pixel value, 256 or 65536, so converting a pixel is a single
      // lookup.
      size_t n = size_t(1) << pf.bitsPerPixel;
      table_.resize(n);
      tableMask_ = uint32_t(n - 1);
      for (uint32_t v = 0; v < n; ++v) {
        table_[v] = 0xFF000000u | (uint32_t(Scale((v >> rs_) & rMax_, rMax_)) << 16) |
                    (uint32_t(Scale((v >> gs_) & gMax_, gMax_)) << 8) |
                    Scale((v >> bs_) & bMax_, bMax_);
      }
#if ZARVIK_X86_VECTORS
      // All three components need an exact scaler; if one has none, the whole format uses the
      // table alone.
      if (bpp_ == 2 && FindScaler(rMax_, &rScale_) && FindScaler(gMax_, &gScale_) &&
          FindScaler(bMax_, &bScale_)) {
        vector16_ = __builtin_cpu_supports("avx2") ? Vector16::kAvx2 : Vector16::kSse2;
      }
#endif
      break;
    }
    case 32:
      bpp_ = 4;
      // Components that already run from 0 to 255 need no scaling. With shifts 16, 8 and 0 the
      // pixel even has the colour's own layout.
      if (rMax_ == 255 && gMax_ == 255 && bMax_ == 255) {
        fast32_ = true;
        identity32_ = rs_ == 16 && gs_ == 8 && bs_ == 0;
      } else {
        auto build = [](std::vector<uint8_t>& tab, uint32_t max) {
          // A full table would need 2^32 entries, so each component gets its own, indexed from 0
          // to max inclusive.
          tab.resize(size_t(max) + 1);
          for (uint32_t c = 0; c <= max; ++c) tab[c] = Scale(c, max);
        };
        build(rTab_, rMax_);
        build(gTab_, gMax_);
        build(bTab_, bMax_);
      }
      break;
    default:
      // Marks an unsupported depth; ConvertRow then leaves dst untouched.
      bpp_ = 0;
      break;
  }
}

void PixelConverter::ConvertRow(const uint8_t* src, uint32_t* dst, size_t n) const {
  switch (bpp_) {
    case 1:
      for (size_t i = 0; i < n; ++i) dst[i] = table_[src[i]];
      break;
    case 2: {
      size_t i = 0;
#if ZARVIK_X86_VECTORS
      if (vector16_ != Vector16::kNone) {
        // A shift count of 16 or more leaves nothing of a 16-bit lane, as it
        // leaves nothing of a 16-bit value.
        auto cnt = [](unsigned s) { return uint16_t(s > 16 ? 16 : s); };
        const Vec16Params p{{cnt(rs_), cnt(gs_), cnt(bs_)},
                            {uint16_t(rMax_), uint16_t(gMax_), uint16_t(bMax_)},
                            {rScale_.pre, gScale_.pre, bScale_.pre},
                            {rScale_.post, gScale_.post, bScale_.post},
                            {rScale_.k, gScale_.k, bScale_.k}};
        // Each stage goes on where the last one stopped: on AVX2 a row of 45 pixels is split into
        // 32, then 8, then 5 from the table.
        if (vector16_ == Vector16::kAvx2) i = ConvertRow16Avx2(src, dst, n, p);
        i += ConvertRow16Sse2(src + 2 * i, dst + i, n - i, p);
      }
#endif
      for (; i < n; ++i) {
        // Assembled byte by byte, so the source needs no alignment and the host's byte order does
        // not matter.
        dst[i] = table_[uint32_t(src[2 * i]) | (uint32_t(src[2 * i + 1]) << 8)];
      }
      break;
    }
    case 4:
      if (identity32_ && std::endian::native == std::endian::little) {
        // The pixel already is the colour but for the top byte: a copy the
        // compiler vectorises.
        for (size_t i = 0; i < n; ++i) {
          uint32_t v;
          // memcpy because src need not be aligned for a 32-bit load.
          std::memcpy(&v, src + 4 * i, 4);
          dst[i] = v | 0xFF000000u;
        }
      } else {
        for (size_t i = 0; i < n; ++i) {
          const uint8_t* p = src + 4 * i;
          dst[i] = Convert32(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                             (uint32_t(p[3]) << 24));
        }
      }
      break;
    default:
      break;
  }
}

}  // namespace zarvik::fb
