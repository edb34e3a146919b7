// What the screen capture needs of the windows: the picture written as an
// image file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarvik::features {

class ScreenCaptureWindows {
 public:
  virtual ~ScreenCaptureWindows() = default;
  // Writes w x h pixels (0xXXRRGGBB, top byte ignored, rows top down) as image type
  // 0 BMP, 1 JPEG (quality 0-100), 2 PNG or 3 GIF; false when nothing was
  // written (so always without windows).  Any thread.
  virtual bool SaveBitmapAs(const std::vector<uint32_t>& pixels, int w, int h,
                            const std::string& path, int type, int quality) {
    (void)pixels, (void)w, (void)h, (void)path, (void)type, (void)quality;
    return false;
  }
};

}  // namespace zarvik::features
