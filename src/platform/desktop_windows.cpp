#include "zarvik/platform/desktop_windows.h"

#include <atomic>
#include <mutex>

#include "zarvik/common/log.h"
#include "zarvik/platform/desktop_wire.h"

namespace zarvik::platform {
namespace {

std::atomic<DesktopWindows*> gOverride{nullptr};

DesktopWindows& DefaultService() {
  // Opened once, on the first call from whichever thread; the statics'
  // initialisation is what makes it safe.
  static std::unique_ptr<DesktopWindows> service = [] {
    std::unique_ptr<DesktopWindows> x11 = MakeX11DesktopWindows(nullptr);
    if (x11) return x11;
    Log::Get().Print(1, "No X display reachable: other programs' windows are not available\n");
    return std::unique_ptr<DesktopWindows>(std::make_unique<NoDesktopWindows>());
  }();
  return *service;
}

}  // namespace

DesktopWindows& DesktopWindowsService() {
  if (DesktopWindows* service = gOverride.load(std::memory_order_acquire)) return *service;
  return DefaultService();
}

void SetDesktopWindowsService(DesktopWindows* service) {
  gOverride.store(service, std::memory_order_release);
}

}  // namespace zarvik::platform
