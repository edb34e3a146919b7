// Starting and stopping other programs, and opening folders or addresses with
// the desktop's default handler.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zarvik::platform {

// Splits a command line into words: blanks separate, double quotes group.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Finds the executable a program name stands for.  A name ending in ".exe"
// means the executable of the same name without ".exe"; it is looked for in
// the viewer's folder first, then along PATH.  Empty when not found.
std::string ResolveProgram(const std::string& name);

// Starts a command line without waiting for it.  Returns the process id, or -1
// when the program cannot be found or started.
pid_t StartProcess(const std::string& commandLine);
// The same, with the words already split (no quoting rules apply).
pid_t StartProcess(const std::vector<std::string>& words);
// The same with "NAME=value" entries added to (or replacing in) the
// environment the program inherits.
pid_t StartProcess(const std::vector<std::string>& words,
                   const std::vector<std::string>& environment);

// Ends every running process whose executable name is name (compared without
// regard to case, with or without ".exe").  The calling process is never
// stopped.  Returns whether one was stopped.
bool StopProcessByName(const std::string& name);
// Before a new instance of a single-instance program starts: ends the running
// ones and, when one was ended, waits 500 ms so that it lets go of its port
// and files.
void StopProcessBeforeRestart(const std::string& name);

// Ends one process that is still running `name` (compared as by
// StopProcessByName; another program that has taken the id since is left
// alone): asks it to finish with SIGTERM, waits up to `grace` for it to end
// and only then kills it.  Returns whether it was running and has ended.
bool StopProcessById(pid_t pid, const std::string& name,
                     std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

// Programs the viewer starts for one of its sessions carry their owner in
// the environment: kOwnerVariable=OwnerMarker() ("<pid>:<start time>" of this
// process, so that another process given the same id later is no owner).
inline constexpr char kOwnerVariable[] = "ZARVIK_OWNER";
std::string OwnerMarker();
// The marker of another running process; empty when there is none.
std::string OwnerMarker(pid_t pid);
// The "NAME=value" entry to start an owned program with.
std::string OwnerEnvironment();
// Ends (as StopProcessById) every process named `name` whose owner is this
// process or is gone, and every one without an owner; those whose owner
// still runs belong to another viewer's session and are left.  Returns
// whether one was ended.
bool StopProcessesNotOwnedByOthers(
    const std::string& name, std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

// Opens a folder, file or URL with the desktop's default handler (xdg-open).
bool OpenWithDefaultHandler(const std::string& target);

}  // namespace zarvik::platform
