// A window manager on a test's X server (openbox), for the tests of what the
// viewer's windows look like on a managed desktop: decorations, placement,
// full screen as the manager grants it.
#pragma once

#include <sys/types.h>

#include <string>

namespace zarvik::testing {

class WindowManager {
 public:
  // Starts openbox on the display and waits until it manages the screen (it
  // has announced itself on the root window).
  explicit WindowManager(const std::string& display);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Empty while it runs; otherwise why it does not.
  const std::string& problem() const { return problem_; }
  void Stop();

 private:
  pid_t pid_ = -1;
  std::string problem_;
};

}  // namespace zarvik::testing
