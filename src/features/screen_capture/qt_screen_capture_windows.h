// The screen capture's windows on Qt: the picture written by Qt's image
// writers (and our own GIF writer).
#pragma once

#include "screen_capture/screen_capture_windows.h"

namespace zarvik::ui {

class QtScreenCaptureWindows : public features::ScreenCaptureWindows {
 public:
  bool SaveBitmapAs(const std::vector<uint32_t>& pixels, int w, int h, const std::string& path,
                    int type, int quality) override;
};

}  // namespace zarvik::ui
