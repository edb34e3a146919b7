// A Wayland desktop of a test program's own with Xwayland beside it, as most
// Linux desktops now run: weston's headless backend (no screen, no input
// devices) in a runtime folder of its own, so neither its socket nor its
// clients meet the desktop around the test.
#pragma once

#include <sys/types.h>

#include <string>

#include "zarvik/testing/scratch_dir.h"

namespace zarvik::testing {

class Weston {
 public:
  // Starts the compositor and waits until both its Wayland socket accepts
  // connections and its X server answers with weston's X window manager
  // running on it.
  Weston();
  ~Weston();
  Weston(const Weston&) = delete;
  Weston& operator=(const Weston&) = delete;

  // Empty when both displays answer; otherwise why they do not (a missing
  // package is named), for the failure or skip message.
  const std::string& problem() const { return problem_; }
  // Whether problem() is only that a package is not installed.
  bool missingPackage() const { return missingPackage_; }
  // For the programs of the desktop: XDG_RUNTIME_DIR, WAYLAND_DISPLAY and
  // DISPLAY (":<n>", Xwayland's).
  std::string runtimeDir() const { return dir_.str(); }
  const std::string& waylandDisplay() const { return socket_; }
  const std::string& x11Display() const { return display_; }
  // What weston wrote (its log, Xwayland's complaints).
  std::string Log() const;
  void Stop();

 private:
  bool Start();

  ScratchDir dir_;
  pid_t pid_ = -1;
  std::string socket_ = "zarvik-wayland";
  std::string display_;
  std::string problem_;
  bool missingPackage_ = false;
};

}  // namespace zarvik::testing
