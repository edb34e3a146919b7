#include "zarvik/testing/xvfb.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zarvik/testing/child_program.h"

namespace zarvik::testing {

Xvfb::Xvfb(const std::string& screen) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) {
    problem_ = "Xvfb is not installed (package xvfb): X11 tests skipped";
    return;
  }
  int fds[2];
  if (::pipe(fds) != 0) {
    problem_ = "pipe failed";
    return;
  }
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    DieWithParent(parent);
    // The server may outlive a killed test for a moment: it holds nothing
    // of the test's but the pipe it answers on.
    CloseInheritedDescriptors(fds[1]);
    // Xvfb writes the display number it took to the pipe once it accepts
    // connections.
    std::string fd = std::to_string(fds[1]);
    ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
            "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (pid_ < 0 || number.empty()) {
    problem_ = "Xvfb did not start";
    return;
  }
  display_ = ":" + number;
}

Xvfb::~Xvfb() { Stop(); }

void Xvfb::Stop() {
  StopServer(pid_);
  display_.clear();
}

}  // namespace zarvik::testing
