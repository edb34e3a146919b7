/*
 * Records one window into a video file on a thread of its own. Start launches Run, which opens the
 * screen and the file, then waits for each frame's time on a clock that stops during pauses, grabs
 * the window and encodes it under its frame index. Pause, Resume and Stop only set flags under the
 * mutex and wake that thread. Whichever way Run ends, the ended callback receives the result once.
 */
#include "zarvik/recorder/recorder.h"

#include <utility>

#include "zarvik/recorder/recording_clock.h"
#include "zarvik/recorder/screen_capture.h"

namespace zarvik::recorder {

Recorder::Recorder(std::string display, VideoFormat format, Ended ended)
    : display_(std::move(display)), format_(format), ended_(std::move(ended)) {}

Recorder::~Recorder() {
  Stop();
  Join();
}

// The thread stays joinable after a recording has ended by itself, so another Start is refused
// until Join has been called. The flags are cleared first so that an earlier Stop cannot end the
// new recording.
bool Recorder::Start(uint32_t window, const std::string& path) {
  if (thread_.joinable()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pauseWanted_ = false;
    stopWanted_ = false;
  }
  thread_ = std::thread([this, window, path] { Run(window, path); });
  return true;
}

void Recorder::Pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  pauseWanted_ = true;
  changed_.notify_all();
}

void Recorder::Resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  pauseWanted_ = false;
  changed_.notify_all();
}

void Recorder::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopWanted_ = true;
  changed_.notify_all();
}

void Recorder::Join() {
  if (thread_.joinable()) thread_.join();
}

void Recorder::Run(uint32_t window, std::string path) {
  RecordingResult result;
  // The callback runs on the recording thread, so it must not call Join, which would wait for
  // itself.
  auto finish = [&](bool ok, std::string message) {
    result.ok = ok;
    result.message = std::move(message);
    if (ended_) ended_(result);
  };

  std::string why;
  auto capture = ScreenCapture::Open(display_, &why);
  if (!capture) return finish(false, why);
  auto area = capture->Locate(window);
  if (!area) return finish(false, "no window " + std::to_string(window) + " to record");
  // The file's frame size is the window's at the start; later sizes are
  // fitted into it.
  int width = 0, height = 0;
  FileFrameSize(area->width, area->height, &width, &height);
  auto file = VideoFile::Create(path, format_, width, height, &why);
  if (!file) return finish(false, why);
  FrameScaler scaler(width, height);
  if (!scaler.frame()) return finish(false, "out of memory");

  using namespace std::chrono;
  const RecordingClock::Duration period =
      duration_cast<RecordingClock::Duration>(duration<double>(1.0 / kFramesPerSecond));
  RecordingClock clock(RecordingClock::Clock::now());
  int64_t next = 0;
  std::string endReason = "stopped";
  bool failed = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        const auto now = RecordingClock::Clock::now();
        if (pauseWanted_)
          clock.Pause(now);
        else
          clock.Resume(now);
        // Tested before the pause, so a paused recording can be stopped without being resumed.
        if (stopWanted_) break;
        if (clock.paused()) {
          changed_.wait(lock);
          continue;
        }
        const auto due = clock.WhenRecorded(next * period);
        if (now >= due) break;
        changed_.wait_until(lock, due);
      }
      if (stopWanted_) break;
    }
    // Looked up anew for every frame, so the recording follows a window that moves or changes
    // size.
    area = capture->Locate(window);
    if (!area) {
      endReason = "the recorded window closed";
      break;
    }
    const WindowArea visible = ClipToScreen(*area, capture->screenWidth(), capture->screenHeight());
    bool drawn = true;
    if (visible.width > 0 && visible.height > 0) {
      auto picture = capture->Grab(visible);
      // The last two arguments place the visible part within the window: with the window at x =
      // -100, visible.x is 0 and the picture starts 100 pixels in.
      drawn = picture && scaler.Draw(*picture, area->width, area->height, visible.x - area->x,
                                     visible.y - area->y);
    } else {
      // Wholly off the screen: the window's place in the file stays black.
      scaler.Clear();
    }
    {
      // A pause or stop asked for while the picture was taken may have been
      // answered already, and the window changed since: the picture is not
      // kept, so nothing shown after a pause request is in the file.
      std::lock_guard<std::mutex> lock(mutex_);
      // next is left as it was, so the same frame index is tried again after a resume.
      if (pauseWanted_ || stopWanted_) continue;
    }
    if (!drawn) {
      // The window may have gone between the two requests.
      if (!capture->Locate(window)) {
        endReason = "the recorded window closed";
        break;
      }
      ++result.framesDropped;
    } else if (!file->Encode(scaler.frame(), next)) {
      endReason = file->error();
      failed = true;
      break;
    } else {
      ++result.framesWritten;
    }
    const int64_t following =
        NextFrameIndex(next, clock.Recorded(RecordingClock::Clock::now()), period);
    // Indexes passed over count as dropped: going from 10 to 13 adds two, for 11 and 12.
    result.framesDropped += following - next - 1;
    next = following;
  }
  // Runs after a failed encode as well, but the encoder's error is then the one kept. A closed
  // window still counts as a success if the file finishes.
  const bool finished = file->Finish();
  if (!finished && !failed) endReason = file->error();
  finish(finished && !failed, endReason);
}

}  // namespace zarvik::recorder
