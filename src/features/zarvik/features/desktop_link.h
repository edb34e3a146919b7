// What the features that talk to the other programs on the desktop share:
// the technician console's window and the frame as those programs address
// it, and client messages sent from a window message.
#pragma once

#include <exception>

#include "zarvik/common/log.h"
#include "zarvik/features/feature_seam.h"
#include "zarvik/platform/desktop_windows.h"

namespace zarvik::features {

// The console's window as the relay dialogue found it; 0 when there is none.
// Set before the windows and the reader threads exist, so any of them may
// read it.
inline platform::NativeWindow ConsoleWindow(const HostFacts& facts) {
  return facts.setup().consoleWindow.value_or(0);
}

// The number the console gave on the command line, passed back with every
// notice to it.
inline uint32_t HostWindowParam(const HostFacts& facts) {
  return facts.commandLine().hostWindowParam;
}

// A client message another program asked for: a failed write closes the
// session by itself; here it only leaves a log line.
inline void SendAsked(ControlWriter& control, const protocol::Bytes& message) {
  try {
    control.Send(message);
  } catch (const std::exception& e) {
    Log::Get().Print(1, "Message %u not sent: %s\n", unsigned(message[0]), e.what());
  }
}

}  // namespace zarvik::features
