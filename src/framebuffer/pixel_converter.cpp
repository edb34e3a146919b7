#include "zarvik/framebuffer/pixel_converter.h"

#include <bit>
#include <cstring>

namespace zarvik::fb {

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
  table_.clear();
  rTab_.clear();
  gTab_.clear();
  bTab_.clear();
  fast32_ = identity32_ = false;
  switch (pf.bitsPerPixel) {
    case 8:
    case 16: {
      bpp_ = pf.bitsPerPixel / 8;
      size_t n = size_t(1) << pf.bitsPerPixel;
      table_.resize(n);
      tableMask_ = uint32_t(n - 1);
      for (uint32_t v = 0; v < n; ++v) {
        table_[v] = 0xFF000000u | (uint32_t(Scale((v >> rs_) & rMax_, rMax_)) << 16) |
                    (uint32_t(Scale((v >> gs_) & gMax_, gMax_)) << 8) |
                    Scale((v >> bs_) & bMax_, bMax_);
      }
      break;
    }
    case 32:
      bpp_ = 4;
      if (rMax_ == 255 && gMax_ == 255 && bMax_ == 255) {
        fast32_ = true;
        identity32_ = rs_ == 16 && gs_ == 8 && bs_ == 0;
      } else {
        auto build = [](std::vector<uint8_t>& tab, uint32_t max) {
          tab.resize(size_t(max) + 1);
          for (uint32_t c = 0; c <= max; ++c) tab[c] = Scale(c, max);
        };
        build(rTab_, rMax_);
        build(gTab_, gMax_);
        build(bTab_, bMax_);
      }
      break;
    default:
      bpp_ = 0;
      break;
  }
}

void PixelConverter::ConvertRow(const uint8_t* src, uint32_t* dst, size_t n) const {
  switch (bpp_) {
    case 1:
      for (size_t i = 0; i < n; ++i) dst[i] = table_[src[i]];
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) {
        dst[i] = table_[uint32_t(src[2 * i]) | (uint32_t(src[2 * i + 1]) << 8)];
      }
      break;
    case 4:
      if (identity32_ && std::endian::native == std::endian::little) {
        // The pixel already is the colour but for the top byte: a copy the
        // compiler vectorises.
        for (size_t i = 0; i < n; ++i) {
          uint32_t v;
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
