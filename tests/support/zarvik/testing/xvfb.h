// An X server of a test program's own: Xvfb on a display number it picks
// itself, ended with the test program.
#pragma once

#include <sys/types.h>

#include <string>

namespace zarvik::testing {

class Xvfb {
 public:
  // Starts the server with one screen of this geometry ("1280x1024x24") and
  // waits until it accepts connections.  It never resets when its last
  // client leaves (as between two tests), so every test finds it ready.
  explicit Xvfb(const std::string& screen);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Empty when the server runs; otherwise why it does not (e.g. Xvfb is not
  // installed), for the skip message.
  const std::string& problem() const { return problem_; }
  // ":<n>" while it runs.
  const std::string& display() const { return display_; }
  void Stop();

 private:
  pid_t pid_ = -1;
  std::string problem_;
  std::string display_;
};

}  // namespace zarvik::testing
