// Writing the session's picture to an image file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarvik::ui {

// The image types by index: 0 BMP, 1 JPEG, 2 PNG, 3 GIF.
inline constexpr int kImageTypes = 4;

// Writes w x h pixels (0xXXRRGGBB, top byte ignored, rows top down) to path as the type of
// `type`; quality (0-100) counts for JPEG only.  False for an unknown type,
// an empty picture or a failed write.
bool SaveBitmapAs(const std::vector<uint32_t>& pixels, int w, int h, const std::string& path,
                  int type, int quality);

// A GIF of the picture in the 252 colours of a 6 x 7 x 6 colour cube (Qt reads
// GIF but does not write it).
bool WriteGif(const std::vector<uint32_t>& pixels, int w, int h, const std::string& path);

}  // namespace zarvik::ui
