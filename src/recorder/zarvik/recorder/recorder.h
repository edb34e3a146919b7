// Records one window into a video file on a thread of its own: a picture of
// the window every 1/kFramesPerSecond seconds of recording time, converted
// and encoded before the next is taken.  When that takes longer than a
// frame, the pictures due meanwhile are dropped, so nothing queues up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "zarvik/recorder/video_file.h"

namespace zarvik::recorder {

struct RecordingResult {
  bool ok = false;            // the file is complete
  std::string message;        // why the recording ended, for the log
  int64_t framesWritten = 0;  // pictures encoded
  int64_t framesDropped = 0;  // pictures skipped because the encoder was behind
};

class Recorder {
 public:
  // Called once on the recording thread when the recording has ended and
  // its file is finished (or could not be made).
  using Ended = std::function<void(const RecordingResult&)>;

  Recorder(std::string display, VideoFormat format, Ended ended);
  // Stops a running recording and waits until its file is finished.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts recording `window` into `path`; false when one already runs.
  bool Start(uint32_t window, const std::string& path);
  void Pause();
  void Resume();
  // Ends the recording; the file is finished on the recording thread (Ended
  // tells when).  Nothing when no recording runs.
  void Stop();
  // Waits for the recording thread to finish the file.
  void Join();

 private:
  void Run(uint32_t window, std::string path);

  const std::string display_;
  const VideoFormat format_;
  const Ended ended_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pauseWanted_ = false;  // guarded by mutex_
  bool stopWanted_ = false;   // guarded by mutex_
  std::thread thread_;
};

}  // namespace zarvik::recorder
