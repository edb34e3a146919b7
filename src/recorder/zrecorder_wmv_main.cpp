// ZRecorderWMV: records the viewer's frame window into a WMV file on the
// viewer's command.  Started as "ZRecorderWMV Recording"; waits, with a
// hidden window titled "zRecording", for the control blocks (WM_COPYDATA
// 3333) that start, pause, resume and stop the recording.  The program ends
// when its recording has ended (stop, SIGTERM, the frame window closing),
// always with a finished file.
extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "zarvik/platform/folders.h"
#include "zarvik/recorder/control.h"
#include "zarvik/recorder/control_window.h"
#include "zarvik/recorder/recorder.h"

using namespace zarvik::recorder;
using zarvik::platform::IncomingCopyData;
using zarvik::platform::IncomingMessage;

namespace {

void Say(const std::string& line) {
  std::printf("ZRecorderWMV: %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "Recording") != 0) {
    std::fputs("usage: ZRecorderWMV Recording\n", stderr);
    return 2;
  }

  // The codec library's own notes (clipped coefficients ...) are not ours to print.
  av_log_set_level(AV_LOG_ERROR);
  ControlWindow* window = nullptr;  // set before any event is served
  std::mutex resultMutex;
  std::optional<RecordingResult> result;
  Recorder recorder("", WmvFormat(), [&](const RecordingResult& r) {
    {
      std::lock_guard<std::mutex> lock(resultMutex);
      result = r;
    }
    window->Quit();
  });
  bool started = false;

  auto onCopyData = [&](const IncomingCopyData& block) -> uint32_t {
    if (block.id != kControlBlockId) {
      Say("ignored block " + std::to_string(block.id));
      return 0;
    }
    std::string why;
    auto control = ParseControlBlock(block.data, &why);
    if (!control) {
      Say("refused " + why);
      return 0;
    }
    switch (control->command) {
      case RecorderCommand::Start: {
        if (started) {
          Say("already recording, start ignored");
          return 0;
        }
        const auto slash = control->path.rfind('/');
        if (slash != std::string::npos && slash > 0)
          zarvik::platform::EnsureDirectory(control->path.substr(0, slash));
        started = recorder.Start(control->frameWindow, control->path);
        Say("recording window=" + std::to_string(control->frameWindow) + " " + control->path);
        return 1;
      }
      case RecorderCommand::Pause:
        recorder.Pause();
        Say("paused");
        return 1;
      case RecorderCommand::Resume:
        recorder.Resume();
        Say("resumed");
        return 1;
      case RecorderCommand::Stop:
        Say("stop");
        if (started)
          recorder.Stop();
        else
          window->Quit();  // nothing recorded, nothing to finish
        return 1;
    }
    return 0;
  };
  auto onMessage = [](const IncomingMessage&) -> uint32_t { return 0; };

  std::string why;
  auto control = ControlWindow::Create(kWmvWindowTitle, onMessage, onCopyData, &why);
  if (!control) {
    std::fprintf(stderr, "ZRecorderWMV: %s\n", why.c_str());
    return 1;
  }
  window = control.get();
  Say("ready window=" + std::to_string(control->window()));

  const ControlWindow::End end = control->Run();
  if (end != ControlWindow::End::Quit) Say("ending, the file is finished first");
  recorder.Stop();
  recorder.Join();

  std::lock_guard<std::mutex> lock(resultMutex);
  if (!result) return 0;
  Say(std::string(result->ok ? "finished" : "failed") + " (" + result->message + ") frames=" +
      std::to_string(result->framesWritten) + " dropped=" + std::to_string(result->framesDropped));
  return result->ok ? 0 : 1;
}
