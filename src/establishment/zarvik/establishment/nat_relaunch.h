// Starting the viewer again on the relayed path: the new process gets the
// final argument "NAT", skips the network test and asks the relay server for
// the forwarded connection.
#pragma once

#include <string>

#include "zarvik/establishment/establishment_context.h"

namespace zarvik::establishment {

// "ZarvikViewer.exe %s NAT" with this process's own arguments.
std::string NatRelaunchCommandLine(const EstablishmentContext& ctx);

// Starts that command line, unless this process already runs on the forced
// path: the new process would get the same answer and start yet another one.
// Returns whether a process was started.
bool StartNatRelaunch(EstablishmentContext& ctx);

// The connecting dialog's relaunch button: "ZarvikViewer.exe %s %s NAT" with
// the ID read from the web launcher's title and the third command-line
// argument (each empty when absent).  The dialog ends the process afterwards.
std::string ProgressRelaunchCommandLine(const EstablishmentContext& ctx);
void StartProgressRelaunch(EstablishmentContext& ctx);

}  // namespace zarvik::establishment
