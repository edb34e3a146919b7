#include "zarvik/testing/child_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "zarvik/common/trace_log.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik::testing {

void DieWithParent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have ended before prctl took effect, and then no death signal would come; a
  // changed parent pid shows that case.
  if (::getppid() != parent) ::_exit(127);
}

void CloseInheritedDescriptors(int keep) {
  // With keep = 5 this closes 3 to 4 and the next call closes 6 and up. With keep = 3 or less
  // there is nothing below it to close, and the next call starts at 4 or 3.
  if (keep > 3) ::close_range(3, unsigned(keep) - 1, 0);
  ::close_range(unsigned(std::max(keep, 2)) + 1, ~0u, 0);
}

std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

ChildProgram::ChildProgram(std::vector<std::string> args, const std::string& output) {
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    DieWithParent(parent);
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until execv.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
}

ChildProgram::~ChildProgram() { Kill(SIGKILL); }

void KillChild(pid_t pid, int signal, bool& exited) {
  // After the child is reaped its pid may be given to another process, so the flag must stop a
  // second kill.
  if (pid > 0 && !exited) {
    ::kill(pid, signal);
    ::waitpid(pid, nullptr, 0);
    exited = true;
  }
}

void StopServer(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

int WaitChildExit(pid_t pid, std::chrono::seconds timeout, bool& exited) {
  // The status can be collected once; later calls give -1, the same as a timeout.
  if (pid <= 0 || exited) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      // An exit code of 3 gives 3, and death by SIGKILL (9) gives 128 + 9 = 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

void ChildProgram::Kill(int signal) { KillChild(pid_, signal, exited_); }

int ChildProgram::WaitExit(std::chrono::seconds timeout) {
  return WaitChildExit(pid_, timeout, exited_);
}

std::string DecodedTrace(const std::filesystem::path& file) {
  std::istringstream in(ReadFile(file));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += DecodeTraceLine(line).value_or("?") + "\n";
  }
  return out;
}

bool WaitForTrace(const std::filesystem::path& file, const std::string& text,
                  std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // ReadFile gives an empty string for a log that does not exist yet, so polling may begin
    // before the program creates it.
    if (DecodedTrace(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace zarvik::testing
