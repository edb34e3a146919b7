#include "zarvik/platform/window_system.h"

#include <cstdlib>

namespace zarvik::platform {
namespace {

bool Given(const char* value) { return value && *value; }

}  // namespace

std::string QtPlatformToSet(const char* chosen, const char* x11Display, const char* waylandDisplay,
                            const char* fallback) {
  if (Given(chosen)) return "";
  std::string platform;
  if (Given(x11Display))
    platform = "xcb";
  else if (Given(waylandDisplay))
    platform = "wayland";
  else
    return "";
  if (Given(fallback)) platform += std::string(";") + fallback;
  return platform;
}

void UseTheDesktopsWindowSystem(const char* fallback) {
  const std::string platform =
      QtPlatformToSet(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                      std::getenv("WAYLAND_DISPLAY"), fallback);
  if (!platform.empty()) ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
}

}  // namespace zarvik::platform
