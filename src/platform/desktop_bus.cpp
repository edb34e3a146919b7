#include "zarvik/platform/desktop_bus.h"

#include <sys/stat.h>

#include <cstdlib>

namespace zarvik::platform {

std::string BusAddressToSet(const char* address, const char* runtimeDir) {
  if (address && *address) return "";
  if (runtimeDir && *runtimeDir) {
    struct stat st {};
    const std::string socket = std::string(runtimeDir) + "/bus";
    // The bus of a desktop session: found by the library itself.
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "";
  }
  // No transport of that name: every connection fails at once.
  return "disabled:";
}

void UseOnlyTheDesktopsBus() {
  const std::string address =
      BusAddressToSet(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"));
  if (!address.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

}  // namespace zarvik::platform
