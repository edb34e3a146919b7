// The session strip: a thin bar under the frame's toolbar that says what
// holds in the session until it changes (input blocked by the customer, view
// only, recording, an unread chat line, transfers running, how the link does).  A feature sets
// its state on or off with a short text; the strip shows each state that is
// on with its own picture and a tooltip, and hides itself while none is.
//
// Threads: Set may be called from any thread; the calls of one thread are
// shown in the order made.  The defaults show nothing (the headless viewer).
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace zarvik::features {

class SessionStrip {
 public:
  // kLink: the link's round-trip time and the screen updates per second,
  // on while the session runs.
  enum class State { kInputBlocked, kViewOnly, kRecording, kUnreadChat, kTransfer, kLink };
  static constexpr int kStateCount = 6;

  virtual ~SessionStrip() = default;
  // on: the state holds; text: what the strip writes after the state's own
  // name (empty: the name alone).  running: the state has a running time,
  // this much of it already passed; the strip counts it on as "mm:ss" after
  // the text.
  virtual void Set(State state, bool on, const std::string& text = {},
                   std::optional<std::chrono::seconds> running = std::nullopt) {
    (void)state, (void)on, (void)text, (void)running;
  }
};

// "mm:ss" of a running time (minutes go past 59: "75:03").
inline std::string StripClock(std::chrono::seconds elapsed) {
  const long long s = elapsed.count() < 0 ? 0 : elapsed.count();
  char out[32];
  std::snprintf(out, sizeof out, "%02lld:%02lld", s / 60, s % 60);
  return out;
}

}  // namespace zarvik::features
