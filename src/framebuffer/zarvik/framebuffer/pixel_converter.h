// Turns server pixel values into framebuffer colours 0xFFRRGGBB.  The method is
// chosen once per pixel format (a lookup table for 8 and 16 bits, shifts or
// per-component tables for 32 bits), so the inner loops never branch on the
// format.  Rows of 16-bit pixels are converted eight or sixteen at a time with
// vector arithmetic where the processor has it: a 64 Ki-entry table does not
// stay in the first-level cache, so lookups of varied pixels stall.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zarvik/framebuffer/pixel_format.h"

namespace zarvik::fb {

class PixelConverter {
 public:
  PixelConverter();
  explicit PixelConverter(const PixelFormat& pf) { SetFormat(pf); }

  void SetFormat(const PixelFormat& pf);
  const PixelFormat& format() const { return pf_; }
  // Only 8, 16 and 32 bits per pixel are decodable.
  bool supported() const { return bpp_ != 0; }
  int bytesPerPixel() const { return bpp_; }

  // Scales a component value already masked to 0..max to 8 bits: c * 255 / max
  // (truncating).  A maximum of 0 gives 0 rather than dividing by zero.
  static uint8_t Scale(uint32_t c, uint32_t max) {
    return max == 0 ? 0 : uint8_t(uint64_t(c) * 255 / max);
  }

  // A pixel value (any width) to a colour.
  uint32_t Convert(uint32_t value) const {
    if (!table_.empty()) return table_[value & tableMask_];
    return Convert32(value);
  }
  // Reads one little-endian pixel of bytesPerPixel() bytes and converts it.
  uint32_t ReadPixel(const uint8_t* p) const {
    switch (bpp_) {
      case 1:
        return table_[p[0]];
      case 2:
        return table_[uint32_t(p[0]) | (uint32_t(p[1]) << 8)];
      default:
        return Convert32(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                         (uint32_t(p[3]) << 24));
    }
  }
  // Converts n little-endian pixels.
  void ConvertRow(const uint8_t* src, uint32_t* dst, size_t n) const;

  // Whether rows of 16-bit pixels go through the vector path (tests use it
  // to know which path they checked).
  bool vectorRows16() const { return vector16_ != Vector16::kNone; }

  // The vector path scales a component c (0..max) to 8 bits as
  // ((c << pre) * k >> 16) >> post, which equals Scale(c, max) for every c;
  // SetFormat only chooses it after checking all of them.
  struct Scaler {
    uint16_t pre = 0, post = 0, k = 0;
  };
  static bool FindScaler(uint32_t max, Scaler* out);

 private:
  enum class Vector16 { kNone, kSse2, kAvx2 };
  uint32_t Convert32(uint32_t v) const {
    if (fast32_) {
      return 0xFF000000u | (((v >> rs_) & 0xFF) << 16) | (((v >> gs_) & 0xFF) << 8) |
             ((v >> bs_) & 0xFF);
    }
    return 0xFF000000u | (uint32_t(rTab_[(v >> rs_) & rMax_]) << 16) |
           (uint32_t(gTab_[(v >> gs_) & gMax_]) << 8) | bTab_[(v >> bs_) & bMax_];
  }

  PixelFormat pf_;
  int bpp_ = 0;
  std::vector<uint32_t> table_;  // 8 and 16 bits: colour per pixel value
  uint32_t tableMask_ = 0;
  bool fast32_ = false;      // 32 bits with all maxima 255
  bool identity32_ = false;  // ... and red, green, blue at 16, 8, 0
  unsigned rs_ = 0, gs_ = 0, bs_ = 0;
  uint32_t rMax_ = 0, gMax_ = 0, bMax_ = 0;
  std::vector<uint8_t> rTab_, gTab_, bTab_;
  Vector16 vector16_ = Vector16::kNone;
  Scaler rScale_, gScale_, bScale_;
};

}  // namespace zarvik::fb
