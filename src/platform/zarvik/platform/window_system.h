#pragma once

#include <string>

namespace zarvik::platform {

// Which of the desktop's window systems a program's Qt application uses; to
// be called before the application is made.
//
// The viewer and its programs (the recorders, ZPlayer, the transfer and
// print programs, other programs sending window messages) find each other's
// windows and read each other's pixels through the X server.  On a Wayland
// desktop with Xwayland beside it (both WAYLAND_DISPLAY and DISPLAY set) a
// Qt program left to itself may take the Wayland platform; its windows are
// then not on the X server, and the others can neither reach nor record
// them.  So every program takes the X11 platform whenever there is an X
// display, and all of them share the one X server.
//
// With a Wayland display alone (no Xwayland) a program still gets its
// windows through Qt's Wayland platform, but then nothing works that goes
// through the X server: window messages from or to other programs, the
// recorders' capture of the frame.
//
// A platform the user named in QT_QPA_PLATFORM is left as it is.
//
// fallback (null: none) is tried after the window system's own platform
// (for the viewer, "offscreen", so that it notices a display it cannot reach
// and runs headless rather than be ended by Qt).
void UseTheDesktopsWindowSystem(const char* fallback = nullptr);

// The value to give QT_QPA_PLATFORM, or "" to leave the environment as it
// is.  chosen is QT_QPA_PLATFORM, x11Display DISPLAY, waylandDisplay
// WAYLAND_DISPLAY (each null when unset; empty counts as unset).
std::string QtPlatformToSet(const char* chosen, const char* x11Display, const char* waylandDisplay,
                            const char* fallback);

}  // namespace zarvik::platform
