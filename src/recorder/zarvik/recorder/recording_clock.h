// The recording's own time line: wall time while recording, standing still
// while paused, so a pause leaves no gap in the file.
#pragma once

#include <chrono>
#include <cstdint>

namespace zarvik::recorder {

class RecordingClock {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = Clock::duration;

  explicit RecordingClock(Clock::time_point start) : runStart_(start) {}

  bool paused() const { return paused_; }
  void Pause(Clock::time_point now) {
    if (paused_) return;
    before_ += now - runStart_;
    paused_ = true;
  }
  void Resume(Clock::time_point now) {
    if (!paused_) return;
    runStart_ = now;
    paused_ = false;
  }
  // Time recorded up to `now`, pauses left out.
  Duration Recorded(Clock::time_point now) const {
    return paused_ ? before_ : before_ + (now - runStart_);
  }
  // The wall time at which the recording reaches `recorded`, while running.
  Clock::time_point WhenRecorded(Duration recorded) const {
    return runStart_ + (recorded - before_);
  }

 private:
  Duration before_{0};  // recorded before the current stretch
  Clock::time_point runStart_;
  bool paused_ = false;
};

// The index of the frame to take next: the one after `last`, or, when the
// recording has run past it (the encoder fell behind), the one of the current
// moment: the frames in between are dropped, never queued.
inline int64_t NextFrameIndex(int64_t last, RecordingClock::Duration recorded,
                              RecordingClock::Duration period) {
  const int64_t now = recorded / period;
  return now > last + 1 ? now : last + 1;
}

}  // namespace zarvik::recorder
