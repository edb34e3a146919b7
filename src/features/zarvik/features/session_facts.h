// What a feature may read about its session, as one snapshot: how it is
// connected, to which desktop, and for how long it has run.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace zarvik::features {

struct SessionFacts {
  // The desktop as the host names it.
  std::string desktopName;
  // 341, 342, 343, or 0 when the relay named none; and how it reads.
  int connectionType = 0;
  std::string connectionKind;
  // The peers' addresses the relay reported.
  std::string peerAddress1, peerAddress2;
  // How long the session has been running; nothing before it runs.
  std::optional<std::chrono::seconds> running;
};

// "P2P Connection(Viewer -----> Host)" and its siblings.
std::string ConnectionKind(int connectionType);

// When the session began to run (its readers started); shared by the host
// (which starts it, on the sequence thread) and the features (any thread).
class SessionClock {
 public:
  using Clock = std::chrono::steady_clock;
  void Start() { started_.store(Clock::now().time_since_epoch().count()); }
  std::optional<Clock::duration> Running() const {
    const auto started = started_.load();
    if (started == 0) return std::nullopt;
    return Clock::now().time_since_epoch() - Clock::duration(started);
  }

 private:
  std::atomic<Clock::rep> started_{0};
};

}  // namespace zarvik::features
