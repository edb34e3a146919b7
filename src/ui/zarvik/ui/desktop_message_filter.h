// Hands the X events Qt reads to the receivers of the viewer's windows, so
// messages and data blocks from other programs on the desktop reach the
// window they are addressed to.  GUI thread only.
#pragma once

#include "zarvik/platform/desktop_windows.h"

namespace zarvik::ui {

class DesktopMessageFilter {
 public:
  // The connection Qt reads its X events on (an xcb_connection_t*); null when
  // the application does not run on X11.
  static void* XConnection();
  // The receiver gets every event from now on until removed.
  static void Add(platform::DesktopMessageReceiver* receiver);
  static void Remove(platform::DesktopMessageReceiver* receiver);
};

}  // namespace zarvik::ui
