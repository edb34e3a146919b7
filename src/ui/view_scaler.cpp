#include "zarvik/ui/view_scaler.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarvik::ui {
namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// Two colour channels per 32-bit word: 8-bit weights summing to 256 keep each
// 16-bit lane below 65536, so red and blue share one multiply.
constexpr uint32_t kRB = 0x00FF00FF, kG = 0x0000FF00;

inline uint32_t Pack(uint32_t rb, uint32_t g) {
  return 0xFF000000u | (((rb + 0x00800080u) >> 8) & kRB) | (((g + 0x00008000u) >> 8) & kG);
}

}  // namespace

ScaleFilter FilterFor(int num, int den) {
  if (num == den) return ScaleFilter::kCopy;
  return num < den ? ScaleFilter::kAreaAverage : ScaleFilter::kLinear;
}

void ScaledSpan(int a1, int a2, int num, int den, int& lo, int& hi) {
  switch (FilterFor(num, den)) {
    case ScaleFilter::kCopy:
      lo = a1;
      hi = a2;
      return;
    case ScaleFilter::kAreaAverage:
      // View pixel d averages the remote span [d, d + 1) x den / num.
      lo = int(FloorDiv(int64_t(a1) * num, den));
      hi = int(CeilDiv(int64_t(a2) * num, den));
      return;
    case ScaleFilter::kLinear:
      // View pixel d blends the two remote pixels around p = (d + 1/2) x den /
      // num - 1/2; remote pixel s counts while s - 1 < p < s + 1.
      lo = std::max(0, int(FloorDiv((2 * int64_t(a1) - 1) * num - den, 2 * int64_t(den))) + 1);
      hi = int(CeilDiv((2 * int64_t(a2) + 1) * num - den, 2 * int64_t(den)));
      return;
  }
}

void ViewScaler::Axis::Build(int size, int n, int d, bool padded) {
  if (size == srcSize && n == num && d == den && !first.empty()) return;
  srcSize = size;
  num = n;
  den = d;
  filter = FilterFor(n, d);
  const int scaled = int(CeilDiv(int64_t(size) * n, d));
  first.assign(size_t(scaled), 0);
  count.assign(size_t(scaled), 1);
  maxTaps = filter == ScaleFilter::kAreaAverage ? int(CeilDiv(d, n)) + 1 : 2;
  weights.assign(size_t(scaled) * size_t(maxTaps), 0);
  std::vector<int64_t> share(static_cast<size_t>(maxTaps), 0);
  for (int i = 0; i < scaled; ++i) {
    uint16_t* w = &weights[size_t(i) * size_t(maxTaps)];
    if (filter == ScaleFilter::kCopy) {
      first[size_t(i)] = i;
      w[0] = 256;
      continue;
    }
    if (filter == ScaleFilter::kLinear) {
      const int64_t p = (2 * int64_t(i) + 1) * d - n;  // position x 2n
      int64_t s0 = FloorDiv(p, 2 * int64_t(n));
      int64_t frac = p - s0 * 2 * n;
      if (s0 < 0) s0 = 0, frac = 0;
      if (s0 >= size - 1) s0 = size - 1, frac = 0;
      const int w1 = int((frac * 256 + n) / (2 * int64_t(n)));
      first[size_t(i)] = int(s0);
      if (w1 == 0) {
        w[0] = 256;
      } else if (w1 == 256) {
        first[size_t(i)] = int(s0) + 1;
        w[0] = 256;
      } else {
        count[size_t(i)] = 2;
        w[0] = uint16_t(256 - w1);
        w[1] = uint16_t(w1);
      }
      continue;
    }
    // Area average: the view pixel spans [i x den, (i + 1) x den) in units
    // where a remote pixel is num wide.
    const int64_t lo = int64_t(i) * d, hi = lo + d;
    const int64_t s0 = lo / n;
    const int64_t s1 = std::min<int64_t>(CeilDiv(hi, n), size);  // exclusive
    int64_t total = 0;
    int taps = 0;
    for (int64_t s = s0; s < s1 && taps < maxTaps; ++s, ++taps) {
      share[size_t(taps)] = std::min(hi, (s + 1) * n) - std::max(lo, s * n);
      total += share[size_t(taps)];
    }
    // Round each share to 1/256 and give the rounding's rest to the largest,
    // so a flat colour stays exactly that colour.
    int sum = 0, largest = 0;
    for (int k = 0; k < taps; ++k) {
      w[k] = uint16_t((share[size_t(k)] * 256 + total / 2) / total);
      sum += w[k];
      if (w[k] > w[largest]) largest = k;
    }
    w[largest] = uint16_t(w[largest] + 256 - sum);
    // Taps rounded to nothing at either end are left out.
    int begin = 0, end = taps;
    while (begin < end && w[begin] == 0) ++begin;
    while (end > begin && w[end - 1] == 0) --end;
    if (begin > 0) std::memmove(w, w + begin, size_t(end - begin) * sizeof *w);
    first[size_t(i)] = int(s0) + begin;
    count[size_t(i)] = uint8_t(end - begin);
  }
  // Keep only as many taps per pixel as the widest needs.  Padded, every
  // pixel has that many (the extra ones weigh nothing and stay inside the
  // row), so the filter's inner loop has a fixed length.
  int widest = 1;
  for (uint8_t c : count) widest = std::max(widest, int(c));
  if (padded) widest = std::min(widest, size);
  std::vector<uint16_t> packed(size_t(scaled) * size_t(widest), 0);
  for (int i = 0; i < scaled; ++i) {
    const uint16_t* w = &weights[size_t(i) * size_t(maxTaps)];
    uint16_t* p = &packed[size_t(i) * size_t(widest)];
    int c = count[size_t(i)];
    int shift = 0;
    if (padded) {
      shift = std::max(0, first[size_t(i)] + widest - size);
      first[size_t(i)] -= shift;
      count[size_t(i)] = uint8_t(widest);
    }
    for (int k = 0; k < c; ++k) p[shift + k] = w[k];
  }
  weights = std::move(packed);
  maxTaps = widest;
  // The same weights four pixels to a group, tap by tap, each doubled into
  // both 16-bit halves of a word (the vector filter's layout).
  laneWeights.clear();
  if (padded) {
    const size_t groups = (size_t(scaled) + 3) / 4;
    laneWeights.assign(groups * size_t(widest) * 4, 0);
    for (int i = 0; i < scaled; ++i)
      for (int k = 0; k < widest; ++k) {
        const uint32_t wk = weights[size_t(i) * size_t(widest) + size_t(k)];
        laneWeights[(size_t(i) / 4) * size_t(widest) * 4 + size_t(k) * 4 + size_t(i) % 4] =
            wk | wk << 16;
      }
  }
}

void ViewScaler::Configure(int srcWidth, int srcHeight, int numX, int denX, int numY, int denY) {
  x_.Build(srcWidth, numX, denX, true);
  y_.Build(srcHeight, numY, denY, false);
}

namespace {

// View pixel i of a row: its source taps weighted, channel by channel.
template <int kTaps>
inline uint32_t FilterPixel(const uint32_t* srcRow, const int* first, const uint16_t* weights,
                            int i) {
  const uint32_t* s = srcRow + first[i];
  const uint16_t* wt = weights + size_t(i) * kTaps;
  uint32_t rb = 0, g = 0;
  for (int k = 0; k < kTaps; ++k) {
    rb += (s[k] & kRB) * wt[k];
    g += (s[k] & kG) * wt[k];
  }
  return Pack(rb, g);
}

template <int kTaps>
void FilterRow(const uint32_t* srcRow, const int* first, const uint16_t* weights, int w,
               uint32_t* out, [[maybe_unused]] const uint32_t* laneWeights,
               [[maybe_unused]] int x) {
  int i = 0;
#if defined(__SSE2__)
  // Four view pixels at a time, each colour channel in a 16-bit lane: the
  // taps are fetched one by one, the arithmetic runs on all of them at once.
  // The lane weights are stored four pixels to a group, so the loop starts
  // at a group boundary.
  for (; i < w && (x + i) % 4 != 0; ++i) {
    out[i] = FilterPixel<kTaps>(srcRow, first, weights, i);
  }
  const __m128i mask = _mm_set1_epi32(int(kRB));
  const __m128i half = _mm_set1_epi16(0x80);
  const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
  for (; i + 4 <= w; i += 4) {
    const uint32_t* s0 = srcRow + first[i];
    const uint32_t* s1 = srcRow + first[i + 1];
    const uint32_t* s2 = srcRow + first[i + 2];
    const uint32_t* s3 = srcRow + first[i + 3];
    const uint32_t* lw = laneWeights + size_t((x + i) / 4) * kTaps * 4;
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (int k = 0; k < kTaps; ++k) {
      const __m128i p = _mm_set_epi32(int(s3[k]), int(s2[k]), int(s1[k]), int(s0[k]));
      const __m128i wk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lw + k * 4));
      lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_and_si128(p, mask), wk));
      hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_and_si128(_mm_srli_epi32(p, 8), mask), wk));
    }
    lo = _mm_and_si128(_mm_srli_epi16(_mm_add_epi16(lo, half), 8), mask);
    hi = _mm_slli_epi32(_mm_srli_epi16(_mm_add_epi16(hi, half), 8), 8);
    const __m128i px = _mm_or_si128(_mm_or_si128(lo, hi), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), px);
  }
#endif
  for (; i < w; ++i) {
    out[i] = FilterPixel<kTaps>(srcRow, first, weights, i);
  }
}

// One view row from two or three filtered source rows; the loops have no
// stores the loads could alias, so the compiler runs them in vector registers
// (twice as wide where the processor has AVX2, chosen when the program loads).
// (Not under ThreadSanitizer: the choice runs while the program is loaded,
// before its run-time is ready, and that crashes.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define ZARVIK_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define ZARVIK_WIDE_VECTORS
#endif
ZARVIK_WIDE_VECTORS
void BlendRows2(const uint32_t* __restrict r0, const uint32_t* __restrict r1, uint32_t w0,
                uint32_t w1, int w, uint32_t* __restrict out) {
  for (int i = 0; i < w; ++i) {
    const uint32_t a = r0[i], b = r1[i];
    out[i] = Pack((a & kRB) * w0 + (b & kRB) * w1, (a & kG) * w0 + (b & kG) * w1);
  }
}

ZARVIK_WIDE_VECTORS
void BlendRows3(const uint32_t* __restrict r0, const uint32_t* __restrict r1,
                const uint32_t* __restrict r2, const uint16_t* wt, int w,
                uint32_t* __restrict out) {
  const uint32_t w0 = wt[0], w1 = wt[1], w2 = wt[2];
  for (int i = 0; i < w; ++i) {
    const uint32_t a = r0[i], b = r1[i], c = r2[i];
    out[i] = Pack((a & kRB) * w0 + (b & kRB) * w1 + (c & kRB) * w2,
                  (a & kG) * w0 + (b & kG) * w1 + (c & kG) * w2);
  }
}

}  // namespace

void ViewScaler::Horizontal(const uint32_t* srcRow, int x, int w, uint32_t* out) const {
  const int taps = x_.maxTaps;
  const int* first = x_.first.data() + x;
  const uint16_t* weights = x_.weights.data() + size_t(x) * size_t(taps);
  switch (x_.filter == ScaleFilter::kCopy ? 0 : taps) {
    case 0:
      std::memcpy(out, srcRow + x, size_t(w) * 4);
      return;
    case 1:
      for (int i = 0; i < w; ++i) out[i] = srcRow[first[i]] | 0xFF000000u;
      return;
    case 2:
      FilterRow<2>(srcRow, first, weights, w, out, x_.laneWeights.data(), x);
      return;
    case 3:
      FilterRow<3>(srcRow, first, weights, w, out, x_.laneWeights.data(), x);
      return;
    case 4:
      FilterRow<4>(srcRow, first, weights, w, out, x_.laneWeights.data(), x);
      return;
    default:
      for (int i = 0; i < w; ++i) {
        const uint32_t* s = srcRow + first[i];
        const uint16_t* wt = weights + size_t(i) * size_t(taps);
        uint32_t rb = 0, g = 0;
        for (int k = 0; k < taps; ++k) {
          rb += (s[k] & kRB) * wt[k];
          g += (s[k] & kG) * wt[k];
        }
        out[i] = Pack(rb, g);
      }
      return;
  }
}

void ViewScaler::Scale(const uint32_t* src, int srcStride, int x, int y, int w, int h,
                       uint32_t* out, int outStride) {
  if (w <= 0 || h <= 0) return;
  auto srcRow = [&](int s) { return src + size_t(s) * size_t(srcStride); };
  if (y_.filter == ScaleFilter::kCopy) {
    for (int j = 0; j < h; ++j)
      Horizontal(srcRow(y + j), x, w, out + size_t(j) * size_t(outStride));
    return;
  }
  // Each source row is filtered across once and kept while view rows still
  // read it: the taps of consecutive view rows only move downwards.
  const int ring = y_.maxTaps;
  ring_.resize(size_t(ring) * size_t(w));
  ringRow_.assign(size_t(ring), -1);
  sumRB_.resize(size_t(w));
  sumG_.resize(size_t(w));
  auto filtered = [&](int s) -> const uint32_t* {
    if (x_.filter == ScaleFilter::kCopy) return srcRow(s) + x;
    const int slot = s % ring;
    uint32_t* row = &ring_[size_t(slot) * size_t(w)];
    if (ringRow_[size_t(slot)] != s) {
      Horizontal(srcRow(s), x, w, row);
      ringRow_[size_t(slot)] = s;
    }
    return row;
  };
  for (int j = 0; j < h; ++j) {
    const size_t d = size_t(y + j);
    const int f = y_.first[d], n = y_.count[d];
    const uint16_t* wt = &y_.weights[d * size_t(ring)];
    uint32_t* o = out + size_t(j) * size_t(outStride);
    if (n == 1) {
      const uint32_t* r = filtered(f);
      for (int i = 0; i < w; ++i) o[i] = r[i] | 0xFF000000u;
    } else if (n == 2) {
      BlendRows2(filtered(f), filtered(f + 1), wt[0], wt[1], w, o);
    } else if (n == 3) {
      const uint32_t* r0 = filtered(f);
      const uint32_t* r1 = filtered(f + 1);
      BlendRows3(r0, r1, filtered(f + 2), wt, w, o);
    } else {
      uint32_t* rb = sumRB_.data();
      uint32_t* g = sumG_.data();
      std::fill(rb, rb + w, 0u);
      std::fill(g, g + w, 0u);
      for (int k = 0; k < n; ++k) {
        const uint32_t* r = filtered(f + k);
        const uint32_t wk = wt[k];
        for (int i = 0; i < w; ++i) {
          rb[i] += (r[i] & kRB) * wk;
          g[i] += (r[i] & kG) * wk;
        }
      }
      for (int i = 0; i < w; ++i) o[i] = Pack(rb[i], g[i]);
    }
  }
}

}  // namespace zarvik::ui
