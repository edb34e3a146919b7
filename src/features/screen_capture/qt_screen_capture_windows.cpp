#include "screen_capture/qt_screen_capture_windows.h"

#include "screen_capture/save_bitmap.h"
#include "zarvik/features/window_contracts.h"

namespace zarvik::ui {

class QtShell;

bool QtScreenCaptureWindows::SaveBitmapAs(const std::vector<uint32_t>& pixels, int w, int h,
                                          const std::string& path, int type, int quality) {
  return ui::SaveBitmapAs(pixels, w, h, path, type, quality);
}

void AddScreenCaptureWindows(features::WindowContracts& contracts, QtShell&) {
  contracts.Provide<features::ScreenCaptureWindows>(std::make_shared<QtScreenCaptureWindows>());
}

}  // namespace zarvik::ui
