// The screen capture's windows for tests: remember the pictures they were
// asked to write, and leave a small file in their place when told to.
#pragma once

#include <fstream>
#include <vector>

#include "screen_capture/screen_capture_windows.h"

namespace zarvik::features {

class FakeScreenCaptureWindows : public ScreenCaptureWindows {
 public:
  struct Saved {
    std::vector<uint32_t> pixels;
    int w, h;
    std::string path;
    int type, quality;
  };
  bool SaveBitmapAs(const std::vector<uint32_t>& pixels, int w, int h, const std::string& path,
                    int type, int quality) override {
    saved.push_back({pixels, w, h, path, type, quality});
    if (written) std::ofstream(path) << "png";
    return written;
  }
  std::vector<Saved> saved;
  // What SaveBitmapAs answers.
  bool written = true;
};

}  // namespace zarvik::features
