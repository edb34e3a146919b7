// Screen capture: the remote desktop as the session holds it, at the remote
// resolution whatever the view's zoom and scroll, saved as a PNG named by the
// time in the data folder's "Screen Capture" folder, which is then opened.
// A capture never overwrites an earlier one, and one that could not be saved
// says so.
#include <sys/stat.h>

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "screen_capture/capture_name.h"
#include "screen_capture/screen_capture_windows.h"
#include "zarvik/common/format.h"
#include "zarvik/common/log.h"
#include "zarvik/features/feature_seam.h"
#include "zarvik/platform/folders.h"
#include "zarvik/platform/processes.h"
#include "zarvik/session/language.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {

std::optional<std::string> FreeCapturePath(const std::string& folder, const std::tm& t) {
  const std::string base =
      StringPrintf("%s/img_%.4d%.2d%.2d_%.2d%.2d%.2d", folder.c_str(), t.tm_year + 1900,
                   t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  for (int n = 1; n <= 999; ++n) {
    const std::string path = n == 1 ? base + ".png" : StringPrintf("%s_%d.png", base.c_str(), n);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return path;
  }
  return std::nullopt;
}

namespace {

constexpr int kPngType = 2;
constexpr int kCaptureQuality = 50;

class ScreenCapture : public SessionFeature {
 public:
  explicit ScreenCapture(FeatureContext& context)
      : ports_(context.ports),
        shell_(context.shell()),
        windows_(context.windows.Get<ScreenCaptureWindows>()) {
    Command capture;
    capture.id = cmd::kScreenCapture;
    capture.popup = MenuPopup::kTools;
    capture.menuOrder = 240;
    capture.text = "Screen c&apture";
    capture.permissionBit = perm::kScreenCapture;
    ToolbarButton button;
    button.image = glyph::kCapture;
    button.tooltip = res::IDS_TIP_SCREEN_CAPTURE;
    button.permissionBit = perm::kScreenCapture;
    button.order = 309;
    capture.button = button;
    capture.run = [this](intptr_t) { CaptureScreen(); };
    context.seam.AddCommand(std::move(capture));
  }

 private:
  // Failures leave no file; the folder is opened in any case.
  void CaptureScreen() {
    const std::string folder = platform::DataDirectory() + "Screen Capture";
    platform::EnsureDirectory(folder);
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    const std::optional<std::string> free = FreeCapturePath(folder, t);
    const std::string path = free.value_or(folder + "/img.png");
    // A copy under the bitmap lock: the picture as it is at this moment,
    // never half drawn, and the decoder goes on while the file is written.
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    {
      fb::Framebuffer& framebuffer = ports_.framebuffer;
      std::lock_guard<std::mutex> lock(framebuffer.mutex());
      w = framebuffer.width();
      h = framebuffer.height();
      pixels.reserve(size_t(w) * size_t(h));
      for (int y = 0; y < h; ++y)
        pixels.insert(pixels.end(), framebuffer.row(y), framebuffer.row(y) + w);
    }
    if (!free || w <= 0 || h <= 0 ||
        !windows_.SaveBitmapAs(pixels, w, h, path, kPngType, kCaptureQuality)) {
      Log::Get().Print(1, "Screen capture %s not saved\n", path.c_str());
      shell_.ShowNotice(StringPrintf(
          Localized("The screen capture could not be saved in \"%s\".").c_str(), folder.c_str()));
    }
    platform::OpenWithDefaultHandler(folder);
  }

  SessionPorts& ports_;
  FeatureShell& shell_;
  ScreenCaptureWindows& windows_;
};

}  // namespace

std::unique_ptr<SessionFeature> MakeScreenCapture(FeatureContext& context) {
  return std::make_unique<ScreenCapture>(context);
}

}  // namespace zarvik::features
