// Starting the viewer again on the relayed path: the new process gets the
// final argument "NAT", skips the network test and asks the relay server for
// the forwarded connection.
#pragma once

#include <string>

#include "zarvik/establishment/establishment_context.h"

namespace zarvik::establishment {

// "ZarvikViewer.exe %s NAT" with this process's own arguments.  A viewer the
// web launcher started has none: its session ID, read from the launcher's
// window (which is gone by now), takes their place, so the new process knows
// the session.
std::string NatRelaunchCommandLine(const EstablishmentContext& ctx);

// Starts that command line, unless this process already runs on the forced
// path: the new process would get the same answer and start yet another one.
// Returns whether a process was started.
bool StartNatRelaunch(EstablishmentContext& ctx);

// The connecting dialog's relaunch button.  A viewer the web launcher started
// gets "ZarvikViewer.exe %s %s NAT" with its session ID and relay code, each
// quoted when empty so that the new process still reads three words.  A
// viewer started with a full command line keeps all of it (permissions,
// features, the console's window) and gets the same line as the other
// relaunches: its own arguments, then "NAT" unless they already end the
// forced way.
std::string ProgressRelaunchCommandLine(const EstablishmentContext& ctx);
// Whether the new process could be started: only then may this one end.
bool StartProgressRelaunch(EstablishmentContext& ctx);

}  // namespace zarvik::establishment
