// Programs started by the tests (the viewer, relaysim, hostsim), and the
// viewer's trace log read back as text.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zarvik::testing {

// For a child between fork and exec: the child is killed when the test that
// started it ends, however it ends (a crash or a timeout kill included), so no
// X server or simulator outlives its test.  `parent` is the pid of the test
// as read before the fork; a child whose test already ended exits at once.
// The death signal follows the forking thread, so fork from a thread that
// lives as long as the child should.
void DieWithParent(pid_t parent);

// Also for a child between fork and exec: closes every descriptor it
// inherited but standard input, output and error and `keep` (-1: none), so
// no lock or socket of the parent lives on in the child.
void CloseInheritedDescriptors(int keep = -1);

// What a shell command writes on its standard output (empty when it cannot
// be started).
std::string CommandOutput(const std::string& command);

// A child process with its standard output and error in a file and its input
// from /dev/null; killed when the object goes.
class ChildProgram {
 public:
  ChildProgram(std::vector<std::string> args, const std::string& output);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // Sends the signal and waits for the process to end.
  void Kill(int signal);
  // The exit status (128 + signal when killed), or -1 when it is still
  // running after timeout.
  int WaitExit(std::chrono::seconds timeout);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Sends the signal to a child not yet reaped and waits for it to end.
void KillChild(pid_t pid, int signal, bool& exited);
// Ends a server a test started (SIGTERM, then waits for it) and forgets it:
// pid becomes -1.  Nothing when pid is not positive.
void StopServer(pid_t& pid);
// Waits for a child not yet reaped: its exit status (128 + signal when
// killed), or -1 when it is still running after timeout.
int WaitChildExit(pid_t pid, std::chrono::seconds timeout, bool& exited);

// A trace log decoded line by line ("?" for a line that does not decode).
std::string DecodedTrace(const std::filesystem::path& file);
// Waits until the decoded trace holds text; false after timeout.
bool WaitForTrace(const std::filesystem::path& file, const std::string& text,
                  std::chrono::seconds timeout);

}  // namespace zarvik::testing
