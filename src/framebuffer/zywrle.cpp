/*
 * Scatters coefficients from arrival order into a dense aw by ah grid in work, undoes the Haar
 * steps there, then writes the resulting colours to tile. Only the part whose sides are multiples
 * of 1 << level is transformed; the leftover strips wait in work behind the grid until tile may be
 * overwritten.
 */
#include "zarvik/framebuffer/zywrle.h"

#include <algorithm>

namespace zarvik::fb {

namespace {

// Coefficients are kept as bytes 0 (U), 1 (Y) and 2 (V) of a 32-bit entry.
uint32_t Unpack(uint32_t v, ZywrleVariant variant) {
  uint32_t b2, b1, b0;
  switch (variant) {
    case ZywrleVariant::k16:
      b2 = (v >> 8) & 0xF8;
      // All six green bits move to the top of the byte: 0x07E0 gives 0xE0 | 0x1C = 0xFC.
      b1 = (((v >> 8) & 7) << 5) | ((v >> 3) & 0x1C);
      b0 = (v << 3) & 0xFF;
      break;
    case ZywrleVariant::k15:
      b2 = (v >> 7) & 0xF8;
      b1 = (((v >> 8) & 3) << 6) | ((v >> 2) & 0x38);
      b0 = (v << 3) & 0xFF;
      break;
    default:
      return v & 0xFFFFFF;
  }
  return (b2 << 16) | (b1 << 8) | b0;
}

uint32_t Colour(uint32_t coef, uint32_t old, ZywrleVariant variant) {
  int u = int8_t(coef & 0xFF), y = int8_t((coef >> 8) & 0xFF), v = int8_t((coef >> 16) & 0xFF);
  // With u = 10, y = 5 and v = 20, g is 5 - 15 = -10, giving red 158, green 118 and blue 138.
  int g = y - ((2 * u + 2 * v) >> 2);
  int red = std::clamp(g + 2 * v + 128, 0, 255);
  int green = std::clamp(g + 128, 0, 255);
  int blue = std::clamp(g + 2 * u + 128, 0, 255);
  switch (variant) {
    case ZywrleVariant::k16:
      return uint32_t(((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3));
    case ZywrleVariant::k15:
      return uint32_t(((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
    default:
      return (old & 0xFF000000u) | (uint32_t(red) << 16) | (uint32_t(green) << 8) | uint32_t(blue);
  }
}

void HaarPair(uint32_t& p, uint32_t& q) {
  uint32_t rp = 0, rq = 0;
  for (int c = 0; c < 3; ++c) {
    int8_t a = int8_t((p >> (8 * c)) & 0xFF), b = int8_t((q >> (8 * c)) & 0xFF);
    ZywrleInverseHaar(a, b);
    rp |= uint32_t(uint8_t(a)) << (8 * c);
    rq |= uint32_t(uint8_t(b)) << (8 * c);
  }
  p = rp;
  q = rq;
}

}  // namespace

void ZywrleInverse(uint32_t* tile, int w, int h, int level, ZywrleVariant variant, uint32_t* work) {
  // At level 2 a width of 30 gives aw = 28; a side under 4 gives 0 and leaves the tile untouched.
  int mask = ~((1 << level) - 1);
  int aw = w & mask, ah = h & mask;
  if (aw == 0 || ah == 0) return;
  // Gather the coefficients from their sub-bands, in the order they came.
  size_t k = 0;
  for (int l = 0; l < level; ++l) {
    int s = 2 << l, m = s / 2;
    // Offsets are x, y: for l = 0 the odd-odd points come first, then odd rows, then odd columns.
    const int offs[3][2] = {{m, m}, {0, m}, {m, 0}};
    for (const auto& o : offs) {
      for (int y = o[1]; y < ah; y += s) {
        for (int x = o[0]; x < aw; x += s) work[size_t(y) * aw + x] = Unpack(tile[k++], variant);
      }
    }
  }
  int s = 1 << level;
  for (int y = 0; y < ah; y += s) {
    for (int x = 0; x < aw; x += s) work[size_t(y) * aw + x] = Unpack(tile[k++], variant);
  }
  // The unaligned strips follow unchanged.
  size_t total = size_t(w) * size_t(h);
  size_t stripStart = k;
  std::copy(tile + k, tile + total, work + k);
  // Undo the wavelet, coarsest level first: columns, then rows.
  for (int l = level - 1; l >= 0; --l) {
    // Each pass restores the points the next finer one pairs up. The step is only piecewise
    // linear, so swapping columns and rows would change the result.
    int d = 1 << l, step = 2 << l;
    for (int x = 0; x < aw; x += d) {
      for (int y = 0; y + d < ah; y += step) {
        HaarPair(work[size_t(y) * aw + x], work[size_t(y + d) * aw + x]);
      }
    }
    for (int y = 0; y < ah; y += d) {
      for (int x = 0; x + d < aw; x += step) {
        HaarPair(work[size_t(y) * aw + x], work[size_t(y) * aw + x + d]);
      }
    }
  }
  for (int y = 0; y < ah; ++y) {
    for (int x = 0; x < aw; ++x) {
      uint32_t& px = tile[size_t(y) * w + x];
      px = Colour(work[size_t(y) * aw + x], px, variant);
    }
  }
  // The strips arrived as right, bottom, corner, so they are put back in that order.
  k = stripStart;
  for (int y = 0; y < ah; ++y) {
    for (int x = aw; x < w; ++x) tile[size_t(y) * w + x] = work[k++];
  }
  for (int y = ah; y < h; ++y) {
    for (int x = 0; x < aw; ++x) tile[size_t(y) * w + x] = work[k++];
  }
  for (int y = ah; y < h; ++y) {
    for (int x = aw; x < w; ++x) tile[size_t(y) * w + x] = work[k++];
  }
}

}  // namespace zarvik::fb
