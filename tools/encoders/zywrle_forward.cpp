// The forward ZYWRLE transform: reversible colour transform, then a
// piecewise-linear Haar wavelet, coefficients packed like pixels.  The pair
// step is the exact inverse of the viewer's, taken from a table built by
// inverting the viewer's step over all 65536 pairs.
#include <algorithm>
#include <array>

#include "zarvik/encoders/encoder.h"
#include "zarvik/framebuffer/zywrle.h"

namespace zarvik::enc {

namespace {

struct HaarTable {
  std::array<uint16_t, 65536> forward{};
  HaarTable() {
    std::array<bool, 65536> reached{};
    for (int a = -128; a < 128; ++a) {
      for (int b = -128; b < 128; ++b) {
        int8_t x = int8_t(a), y = int8_t(b);
        fb::ZywrleInverseHaar(x, y);
        size_t k = size_t(uint8_t(x)) << 8 | uint8_t(y);
        forward[k] = uint16_t(uint8_t(a) << 8 | uint8_t(b));
        reached[k] = true;
      }
    }
    // The viewer's step never yields a second value of -128 after a
    // non-negative first one; such pairs are sent as the nearest pair it can
    // yield, (a, -127).
    for (size_t k = 0; k < reached.size(); ++k) {
      if (!reached[k]) forward[k] = forward[(k & 0xFF00) | uint8_t(-127)];
    }
  }
};

const HaarTable& Table() {
  static const HaarTable table;
  return table;
}

// Pixel value to 8-bit R, G, B as the viewer's unpacking places them, each at
// the middle of the range the truncated bits leave.
void Components(uint32_t v, int variant, int* r, int* g, int* b) {
  switch (variant) {
    case 16:
      *r = int(((v >> 11) & 31) << 3) | 4;
      *g = int(((v >> 5) & 63) << 2) | 2;
      *b = int((v & 31) << 3) | 4;
      break;
    case 15:
      *r = int(((v >> 10) & 31) << 3) | 4;
      *g = int(((v >> 5) & 31) << 3) | 4;
      *b = int((v & 31) << 3) | 4;
      break;
    default:
      *r = int((v >> 16) & 0xFF);
      *g = int((v >> 8) & 0xFF);
      *b = int(v & 0xFF);
      break;
  }
}

// Rounds a signed coefficient to the bits the variant keeps (the top `bits`
// of the byte), saturating.
int Quantise(int c, int bits) {
  if (bits >= 8) return c;
  int step = 1 << (8 - bits);
  int q = (c + step / 2) & ~(step - 1);
  return std::clamp(q, -128, 128 - step);
}

uint32_t PackCoefficient(uint32_t coef, int variant) {
  int u = int8_t(coef & 0xFF), y = int8_t((coef >> 8) & 0xFF), v = int8_t((coef >> 16) & 0xFF);
  switch (variant) {
    case 16: {
      uint32_t U = uint8_t(Quantise(u, 5)), Y = uint8_t(Quantise(y, 6)),
               V = uint8_t(Quantise(v, 5));
      return ((V & 0xF8) << 8) | (((Y >> 5) & 7) << 8) | (((Y >> 2) & 7) << 5) | (U >> 3);
    }
    case 15: {
      uint32_t U = uint8_t(Quantise(u, 5)), Y = uint8_t(Quantise(y, 5)),
               V = uint8_t(Quantise(v, 5));
      return ((V >> 3) << 10) | (((Y >> 6) & 3) << 8) | (((Y >> 3) & 7) << 5) | (U >> 3);
    }
    default:
      return coef & 0xFFFFFF;
  }
}

void ForwardPair(uint32_t& p, uint32_t& q) {
  const auto& t = Table().forward;
  uint32_t rp = 0, rq = 0;
  for (int c = 0; c < 3; ++c) {
    uint16_t e = t[size_t((p >> (8 * c)) & 0xFF) << 8 | ((q >> (8 * c)) & 0xFF)];
    rp |= uint32_t(e >> 8) << (8 * c);
    rq |= uint32_t(e & 0xFF) << (8 * c);
  }
  p = rp;
  q = rq;
}

}  // namespace

void ZywrleForwardHaar(int8_t& a, int8_t& b) {
  uint16_t e = Table().forward[size_t(uint8_t(a)) << 8 | uint8_t(b)];
  a = int8_t(e >> 8);
  b = int8_t(e & 0xFF);
}

void ZywrleForward(const uint32_t* pixels, int w, int h, int level, int variant,
                   uint32_t* coefficients) {
  int mask = ~((1 << level) - 1);
  int aw = w & mask, ah = h & mask;
  if (aw == 0 || ah == 0) {
    std::copy(pixels, pixels + size_t(w) * h, coefficients);
    return;
  }
  std::vector<uint32_t> work(size_t(aw) * ah);
  for (int y = 0; y < ah; ++y) {
    for (int x = 0; x < aw; ++x) {
      int r, g, b;
      Components(pixels[size_t(y) * w + x], variant, &r, &g, &b);
      int gp = g - 128;
      int v = (r - g) >> 1, u = (b - g) >> 1;
      // -128 is kept out of the coefficients: the viewer's pair step can
      // not yield every pair that holds it.
      int yy = std::max(gp + ((2 * u + 2 * v) >> 2), -127);
      u = std::max(u, -127);
      v = std::max(v, -127);
      work[size_t(y) * aw + x] =
          uint32_t(uint8_t(u)) | (uint32_t(uint8_t(yy)) << 8) | (uint32_t(uint8_t(v)) << 16);
    }
  }
  for (int l = 0; l < level; ++l) {
    int d = 1 << l, step = 2 << l;
    for (int y = 0; y < ah; y += d) {
      for (int x = 0; x + d < aw; x += step) {
        ForwardPair(work[size_t(y) * aw + x], work[size_t(y) * aw + x + d]);
      }
    }
    for (int x = 0; x < aw; x += d) {
      for (int y = 0; y + d < ah; y += step) {
        ForwardPair(work[size_t(y) * aw + x], work[size_t(y + d) * aw + x]);
      }
    }
  }
  size_t k = 0;
  for (int l = 0; l < level; ++l) {
    int s = 2 << l, m = s / 2;
    const int offs[3][2] = {{m, m}, {0, m}, {m, 0}};
    for (const auto& o : offs) {
      for (int y = o[1]; y < ah; y += s) {
        for (int x = o[0]; x < aw; x += s) {
          coefficients[k++] = PackCoefficient(work[size_t(y) * aw + x], variant);
        }
      }
    }
  }
  int s = 1 << level;
  for (int y = 0; y < ah; y += s) {
    for (int x = 0; x < aw; x += s) {
      coefficients[k++] = PackCoefficient(work[size_t(y) * aw + x], variant);
    }
  }
  for (int y = 0; y < ah; ++y) {
    for (int x = aw; x < w; ++x) coefficients[k++] = pixels[size_t(y) * w + x];
  }
  for (int y = ah; y < h; ++y) {
    for (int x = 0; x < aw; ++x) coefficients[k++] = pixels[size_t(y) * w + x];
  }
  for (int y = ah; y < h; ++y) {
    for (int x = aw; x < w; ++x) coefficients[k++] = pixels[size_t(y) * w + x];
  }
}

}  // namespace zarvik::enc
