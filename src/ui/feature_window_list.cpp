// The features with windows of their own.  A new feature with windows adds
// one line here: its Add<Name>Windows (in its folder) provides its contract's
// Qt implementation to the session.
#include "zarvik/ui/feature_window_list.h"

#define ZARVIK_FEATURE_WINDOWS(FEATURE) \
  FEATURE(Chat)                         \
  FEATURE(HandOver)                     \
  FEATURE(FrameControl)                 \
  FEATURE(ConnectionInfo)               \
  FEATURE(SendText)                     \
  FEATURE(ScreenCapture)                \
  FEATURE(Launcher)                     \
  FEATURE(ProcessList)                  \
  FEATURE(InputBlocked)                 \
  FEATURE(Options)                      \
  FEATURE(Drawing)                      \
  FEATURE(Transfer)                     \
  FEATURE(SessionInfo)                  \
  FEATURE(SessionStrip)

namespace zarvik::ui {

#define ZARVIK_DECLARE_WINDOWS(name) void Add##name##Windows(features::WindowContracts&, QtShell&);
ZARVIK_FEATURE_WINDOWS(ZARVIK_DECLARE_WINDOWS)
#undef ZARVIK_DECLARE_WINDOWS

void AddWindowContracts(features::WindowContracts& contracts, QtShell& shell) {
#define ZARVIK_ADD_WINDOWS(name) Add##name##Windows(contracts, shell);
  ZARVIK_FEATURE_WINDOWS(ZARVIK_ADD_WINDOWS)
#undef ZARVIK_ADD_WINDOWS
}

}  // namespace zarvik::ui
