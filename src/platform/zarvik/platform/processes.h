// Starting and stopping other programs, and opening folders or addresses with
// the desktop's default handler.
#pragma once

#include <sys/types.h>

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

// Ends every running process whose executable name is name (compared without
// regard to case, with or without ".exe").  The calling process is never
// stopped.  Returns whether one was stopped.
bool StopProcessByName(const std::string& name);
// Before a new instance of a single-instance program starts: ends the running
// ones and, when one was ended, waits 500 ms so that it lets go of its port
// and files.
void StopProcessBeforeRestart(const std::string& name);

// Opens a folder, file or URL with the desktop's default handler (xdg-open).
bool OpenWithDefaultHandler(const std::string& target);

}  // namespace zarvik::platform
