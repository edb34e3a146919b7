// The inverse ZYWRLE transform: turns a tile of wavelet coefficients, packed
// like pixels, back into pixels in place.
#pragma once

#include <cstdint>

namespace zarvik::fb {

enum class ZywrleVariant {
  k16,  // red bits 11-15, green 5-10, blue 0-4
  k15,  // red bits 10-14, green 5-9, blue 0-4
  k32,  // red byte 2, green byte 1, blue byte 0 (also the 3-byte wire forms)
};

// The piecewise-linear Haar step on one pair of signed 8-bit coefficients.
inline void ZywrleInverseHaar(int8_t& a, int8_t& b) {
  int8_t na, nb;
  if ((a ^ b) & 0x80) {
    int8_t c = int8_t(a + b);
    na = c;
    nb = ((c ^ b) & 0x80) ? a : int8_t(-b);
  } else {
    int8_t d = int8_t(a - b);
    na = ((d ^ a) & 0x80) ? b : a;
    nb = d;
  }
  a = na;
  b = nb;
}

// tile: w x h pixel values (stride w, at most 64 x 64), in the order they
// were decoded; level 1 to 3; work: room for w x h entries.
void ZywrleInverse(uint32_t* tile, int w, int h, int level, ZywrleVariant variant, uint32_t* work);

}  // namespace zarvik::fb
