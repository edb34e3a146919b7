// Decodes a recording on a thread of its own and hands out its pictures at
// their presentation times.  Everything it reports goes through the
// listener's functions, called on the playback thread; a GUI passes them on
// to its own thread with queued calls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarvik::recorder {

// One decoded picture: 32-bit pixels 0xFFRRGGBB in memory order B, G, R, A.
struct VideoPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4
  int64_t positionMs = 0;
};

struct PlaybackListener {
  std::function<void(int64_t durationMs, int width, int height)> opened;
  std::function<void(std::shared_ptr<const VideoPicture>)> picture;
  std::function<void(bool playing)> state;  // playing or paused (also at the end)
  std::function<void(const std::string&)> failed;
};

class Playback {
 public:
  explicit Playback(PlaybackListener listener);
  // Ends the thread; nothing is reported after it returns.
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // Opens a recording and shows its first picture; `play` starts it.
  void Open(const std::string& path, bool play);
  void Play();
  void Pause();
  void Seek(int64_t positionMs);

 private:
  struct Command {
    enum Kind { None, Open, Play, Pause, Seek } kind = None;
    std::string path;
    int64_t position = 0;
    bool play = false;
  };
  class Decoder;
  void Run();
  void Post(Command command);

  const PlaybackListener listener_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Command> commands_;  // guarded by mutex_
  bool quit_ = false;              // guarded by mutex_
  std::thread thread_;
};

}  // namespace zarvik::recorder
