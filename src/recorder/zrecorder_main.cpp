// ZRecorder: records the viewer's frame window into an AVI file in the
// Record folder.  Started as "ZRecorder -Recording" by the viewer, with the
// session's frame in ZARVIK_RECORDER_FRAME (by hand without it: the topmost
// window with a session title), it tells the frame its own window
// (message 1135) and records at once; messages 1134, 1136 and 1138 to its
// window resume, pause and stop.  The program ends when its recording has
// ended (stop, SIGTERM, the frame window closing), always with a finished
// file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "zarvik/platform/desktop_windows.h"
#include "zarvik/platform/folders.h"
#include "zarvik/recorder/control.h"
#include "zarvik/recorder/recorder_program.h"

using namespace zarvik::recorder;
using zarvik::platform::DesktopWindowsService;
using zarvik::platform::IncomingCopyData;
using zarvik::platform::IncomingMessage;

namespace {

// "Record/<yyyymmdd_hhmmss>.avi" in the data folder; a second recording
// within the same second gets "_2", "_3" ... so none is overwritten.
std::string NewRecordingPath() {
  const std::string folder = zarvik::platform::DataDirectory() + "Record/";
  zarvik::platform::EnsureDirectory(folder);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  std::string path = folder + stamp + ".avi";
  for (int n = 2; std::filesystem::exists(path); ++n)
    path = folder + stamp + "_" + std::to_string(n) + ".avi";
  return path;
}

// The viewer starts us from its frame, so the frame is there; a moment is
// allowed for a slow desktop.  The frame we were told, or without one the
// topmost window with a session title.
std::optional<zarvik::platform::DesktopWindow> FindFrame(std::optional<uint32_t> told) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    if (told) {
      if (auto title = DesktopWindowsService().Title(*told))
        return zarvik::platform::DesktopWindow{*told, *title};
    } else if (auto frame = DesktopWindowsService().FindByTitle(kFrameTitleFragment)) {
      return frame;
    }
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "-Recording") != 0) {
    std::fputs("usage: ZRecorder -Recording\n", stderr);
    return 2;
  }

  // Told by the viewer which frame is its session's: only that one is
  // recorded, whatever other sessions' frames lie on top of it.
  std::optional<uint32_t> told;
  if (const char* value = std::getenv(kFrameVariable)) {
    told = ParseFrameWindow(value);
    if (!told) {
      std::fprintf(stderr, "ZRecorder: %s=%s names no window\n", kFrameVariable, value);
      return 2;
    }
  }

  RecorderProgram program("ZRecorder", AviFormat());
  auto onMessage = [&](const IncomingMessage& m) -> uint32_t {
    switch (m.message) {
      case kRecorderResume:
        program.recorder().Resume();
        program.Say("resumed");
        return 1;
      case kRecorderPause:
        program.recorder().Pause();
        program.Say("paused");
        return 1;
      case kRecorderStop:
        program.recorder().Stop();
        program.Say("stop");
        return 1;
      default:
        return 0;
    }
  };
  auto onCopyData = [](const IncomingCopyData&) -> uint32_t { return 0; };
  if (!program.OpenWindow(kAviWindowTitle, onMessage, onCopyData)) return 1;
  const auto window = program.window().window();

  auto frame = FindFrame(told);
  if (!frame) {
    if (told)
      std::fprintf(stderr, "ZRecorder: the viewer window %u is not there\n", unsigned(*told));
    else
      std::fprintf(stderr, "ZRecorder: no viewer window to record\n");
    return 1;
  }
  // Both parameters carry our window, so the frame finds it whichever it reads.
  DesktopWindowsService().Post(frame->id, kRecorderAnnounce, window, window);
  const std::string path = NewRecordingPath();
  program.recorder().Start(frame->id, path);
  program.Say("ready window=" + std::to_string(window) + " frame=" + std::to_string(frame->id));
  program.Say("recording " + path);
  return program.Run();
}
