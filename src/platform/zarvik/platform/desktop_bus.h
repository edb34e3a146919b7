#pragma once

#include <string>

namespace zarvik::platform {

// The desktop's session bus, if it has one, before any window is made.
//
// With no bus address in the environment, the bus library starts a bus of
// its own: it forks a helper (from whichever thread asks first, while the
// others run) and waits for it.  The toolkit asks on the window thread with
// the first widget text, so a helper that hangs freezes the window, and the
// helper holds copies of every descriptor open at the fork.  A desktop
// session always names its bus or has one at $XDG_RUNTIME_DIR/bus; without
// either the viewer goes without one rather than start one.
void UseOnlyTheDesktopsBus();

// The address to set, or "" to leave the environment as it is: address is
// DBUS_SESSION_BUS_ADDRESS (null when unset), runtimeDir XDG_RUNTIME_DIR.
std::string BusAddressToSet(const char* address, const char* runtimeDir);

}  // namespace zarvik::platform
