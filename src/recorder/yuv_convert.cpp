#include "zarvik/recorder/yuv_convert.h"

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#define ZARVIK_X86_VECTORS 1
#endif

namespace zarvik::recorder {

namespace {

// Two picture rows into two luma rows and one row of each chroma plane.
void ConvertRowPair(const uint8_t* a, const uint8_t* b, int width, uint8_t* lumaA, uint8_t* lumaB,
                    uint8_t* u, uint8_t* v) {
  const uint8_t* rows[2] = {a, b};
  uint8_t* luma[2] = {lumaA, lumaB};
  for (int k = 0; k < 2; ++k) {
    const uint8_t* p = rows[k];
    for (int x = 0; x < width; ++x, p += 4)
      // 16-bit arithmetic is exact here (at most 56228) and vectorises
      // twice as wide as 32-bit.
      luma[k][x] = uint8_t(
          (uint16_t(uint16_t(66 * p[2]) + uint16_t(129 * p[1]) + uint16_t(25 * p[0]) + 128) >> 8) +
          16);
  }
  for (int x = 0; x < width / 2; ++x, a += 8, b += 8) {
    // The block's mean colour, then 16-bit arithmetic (within +-28688).
    const int16_t blue = int16_t((a[0] + a[4] + b[0] + b[4] + 2) >> 2);
    const int16_t green = int16_t((a[1] + a[5] + b[1] + b[5] + 2) >> 2);
    const int16_t red = int16_t((a[2] + a[6] + b[2] + b[6] + 2) >> 2);
    u[x] = uint8_t((int16_t(-38 * red - 74 * green + 112 * blue + 128) >> 8) + 128);
    v[x] = uint8_t((int16_t(112 * red - 94 * green - 18 * blue + 128) >> 8) + 128);
  }
}

#if ZARVIK_X86_VECTORS
#define ZARVIK_AVX2 __attribute__((target("avx2")))
// Forced inline: kept as calls, the blocks' registers go through the stack.
#define ZARVIK_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

ZARVIK_AVX2_INLINE __m256i Load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Per pixel of 8: 25B + 129G (wraps as int16, exact as uint16) and 66R.
// Signed byte weights per pixel B, G, R, unused; 129 does not fit a signed
// byte, so green's weight comes in two parts, 65 + 64.
ZARVIK_AVX2_INLINE __m256i LumaTerms(__m256i p) {
  const __m256i weights1 = _mm256_set1_epi32(0x00424119);  // 25, 65, 66, 0
  const __m256i weights2 = _mm256_set1_epi32(0x00004000);  // 0, 64, 0, 0
  return _mm256_add_epi16(_mm256_maddubs_epi16(p, weights1), _mm256_maddubs_epi16(p, weights2));
}

// 32 luma bytes from 32 pixels.
ZARVIK_AVX2_INLINE void Luma32(__m256i p0, __m256i p1, __m256i p2, __m256i p3, uint8_t* out) {
  const __m256i round = _mm256_set1_epi16(128);
  __m256i lo = _mm256_hadd_epi16(LumaTerms(p0), LumaTerms(p1));  // pixels 0-3, 8-11 | 4-7, 12-15
  __m256i hi = _mm256_hadd_epi16(LumaTerms(p2), LumaTerms(p3));  // 16-19, 24-27 | 20-23, 28-31
  lo = _mm256_srli_epi16(_mm256_add_epi16(lo, round), 8);
  hi = _mm256_srli_epi16(_mm256_add_epi16(hi, round), 8);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  __m256i y = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order);
  y = _mm256_add_epi8(y, _mm256_set1_epi8(16));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), y);
}

// The rounded mean B, G, R, unused of the four 2x2 blocks in 8 pixels of
// two rows, as 16-bit values.
ZARVIK_AVX2_INLINE __m256i BlockMeans(__m256i a, __m256i b) {
  // Neighbouring pixels' channels side by side: B0 B1 G0 G1 R0 R1 X0 X1 ...
  const __m256i pairUp = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0,
                                          4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(a, pairUp), ones),
                                       _mm256_maddubs_epi16(_mm256_shuffle_epi8(b, pairUp), ones));
  return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2);
}

// 32 pixels of two rows: 32 luma bytes for each row, 16 of each chroma.
// Every step reproduces the plain loop's integer arithmetic exactly; the
// in-lane packing leaves the pieces out of order, put back by the permutes.
ZARVIK_AVX2_INLINE void ConvertBlock32(const uint8_t* a, const uint8_t* b, uint8_t* lumaA,
                                       uint8_t* lumaB, uint8_t* u, uint8_t* v) {
  const __m256i a0 = Load(a), a1 = Load(a + 32), a2 = Load(a + 64), a3 = Load(a + 96);
  const __m256i b0 = Load(b), b1 = Load(b + 32), b2 = Load(b + 64), b3 = Load(b + 96);
  Luma32(a0, a1, a2, a3, lumaA);
  Luma32(b0, b1, b2, b3, lumaB);

  // Blocks 0, 1, 4, 5 | 2, 3, 6, 7 and 8, 9, 12, 13 | 10, 11, 14, 15.
  const __m256i m01 = _mm256_packus_epi16(BlockMeans(a0, b0), BlockMeans(a1, b1));
  const __m256i m23 = _mm256_packus_epi16(BlockMeans(a2, b2), BlockMeans(a3, b3));
  const __m256i uWeights = _mm256_set1_epi32(0x00DAB670);  // 112, -74, -38, 0
  const __m256i vWeights = _mm256_set1_epi32(0x0070A2EE);  // -18, -94, 112, 0
  const __m256i round = _mm256_set1_epi16(128);
  __m256i us =
      _mm256_hadd_epi16(_mm256_maddubs_epi16(m01, uWeights), _mm256_maddubs_epi16(m23, uWeights));
  __m256i vs =
      _mm256_hadd_epi16(_mm256_maddubs_epi16(m01, vWeights), _mm256_maddubs_epi16(m23, vWeights));
  us = _mm256_srai_epi16(_mm256_add_epi16(us, round), 8);
  vs = _mm256_srai_epi16(_mm256_add_epi16(vs, round), 8);
  // -112..112 as signed bytes; flipping the top bit adds 128.
  __m256i uv = _mm256_xor_si256(_mm256_packs_epi16(us, vs), _mm256_set1_epi8(char(0x80)));
  const __m256i chromaOrder =
      _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10,
                       11, 4, 5, 12, 13, 6, 7, 14, 15);
  uv = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(uv, 0xD8), chromaOrder);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm256_castsi256_si128(uv));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm256_extracti128_si256(uv, 1));
}
#endif

}  // namespace

void ConvertBgr0ToYuv420Scalar(const uint8_t* src, int stride, int width, int height,
                               const Yuv420Planes& dst) {
  for (int y = 0; y + 1 < height; y += 2) {
    const uint8_t* a = src + ptrdiff_t(y) * stride;
    ConvertRowPair(a, a + stride, width, dst.y + ptrdiff_t(y) * dst.yStride,
                   dst.y + ptrdiff_t(y + 1) * dst.yStride, dst.u + ptrdiff_t(y / 2) * dst.uStride,
                   dst.v + ptrdiff_t(y / 2) * dst.vStride);
  }
}

#if ZARVIK_X86_VECTORS
bool HaveAvx2Converter() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

ZARVIK_AVX2 void ConvertBgr0ToYuv420Avx2(const uint8_t* src, int stride, int width, int height,
                                         const Yuv420Planes& dst) {
  for (int y = 0; y + 1 < height; y += 2) {
    const uint8_t* a = src + ptrdiff_t(y) * stride;
    const uint8_t* b = a + stride;
    uint8_t* lumaA = dst.y + ptrdiff_t(y) * dst.yStride;
    uint8_t* lumaB = lumaA + dst.yStride;
    uint8_t* u = dst.u + ptrdiff_t(y / 2) * dst.uStride;
    uint8_t* v = dst.v + ptrdiff_t(y / 2) * dst.vStride;
    if (width < 32) {
      ConvertRowPair(a, b, width, lumaA, lumaB, u, v);
      continue;
    }
    // The last block is placed to end at the row's end; where it overlaps
    // the one before it writes the same bytes again.
    for (int x = 0;; x += 32) {
      if (x > width - 32) x = width - 32;
      ConvertBlock32(a + 4 * x, b + 4 * x, lumaA + x, lumaB + x, u + x / 2, v + x / 2);
      if (x == width - 32) break;
    }
  }
}
#else
bool HaveAvx2Converter() { return false; }
void ConvertBgr0ToYuv420Avx2(const uint8_t* src, int stride, int width, int height,
                             const Yuv420Planes& dst) {
  ConvertBgr0ToYuv420Scalar(src, stride, width, height, dst);
}
#endif

void ConvertBgr0ToYuv420(const uint8_t* src, int stride, int width, int height,
                         const Yuv420Planes& dst) {
  static const bool avx2 = HaveAvx2Converter();
  if (avx2)
    ConvertBgr0ToYuv420Avx2(src, stride, width, height, dst);
  else
    ConvertBgr0ToYuv420Scalar(src, stride, width, height, dst);
}

}  // namespace zarvik::recorder
