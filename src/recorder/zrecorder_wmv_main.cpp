// ZRecorderWMV: records the viewer's frame window into a WMV file on the
// viewer's command.  Started as "ZRecorderWMV Recording"; waits, with a
// hidden window titled "zRecording", for the control blocks (WM_COPYDATA
// 3333) that start, pause, resume and stop the recording.  The program ends
// when its recording has ended (stop, SIGTERM, the frame window closing),
// always with a finished file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "zarvik/platform/folders.h"
#include "zarvik/recorder/control.h"
#include "zarvik/recorder/recorder_program.h"

using namespace zarvik::recorder;
using zarvik::platform::IncomingCopyData;
using zarvik::platform::IncomingMessage;

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "Recording") != 0) {
    std::fputs("usage: ZRecorderWMV Recording\n", stderr);
    return 2;
  }

  // The viewer names the frame its session records; a block for another
  // frame is some other session's, which has a recorder of its own.
  std::optional<uint32_t> told;
  if (const char* value = std::getenv(kFrameVariable)) {
    told = ParseFrameWindow(value);
    if (!told) {
      std::fprintf(stderr, "ZRecorderWMV: %s=%s names no window\n", kFrameVariable, value);
      return 2;
    }
  }

  RecorderProgram program("ZRecorderWMV", WmvFormat());
  bool started = false;
  uint32_t frame = 0;  // the window being recorded
  auto onCopyData = [&](const IncomingCopyData& block) -> uint32_t {
    if (block.id != kControlBlockId) {
      program.Say("ignored block " + std::to_string(block.id));
      return 0;
    }
    std::string why;
    auto control = ParseControlBlock(block.data, &why);
    if (!control) {
      program.Say("refused " + why);
      return 0;
    }
    // Pause, resume and stop are for the frame being recorded (or told).
    const uint32_t ours = frame ? frame : told.value_or(0);
    if (control->command != RecorderCommand::Start && ours && control->frameWindow != ours) {
      program.Say("refused command " + std::to_string(int(control->command)) + " for window " +
                  std::to_string(control->frameWindow) + ", this recorder is for window " +
                  std::to_string(ours));
      return 0;
    }
    switch (control->command) {
      case RecorderCommand::Start: {
        if (started) {
          program.Say("already recording, start ignored");
          return 0;
        }
        if (told && control->frameWindow != *told) {
          program.Say("refused start for window " + std::to_string(control->frameWindow) +
                      ", this recorder is for window " + std::to_string(*told));
          return 0;
        }
        const auto slash = control->path.rfind('/');
        if (slash != std::string::npos && slash > 0)
          zarvik::platform::EnsureDirectory(control->path.substr(0, slash));
        started = program.recorder().Start(control->frameWindow, control->path);
        if (started) frame = control->frameWindow;
        program.Say("recording window=" + std::to_string(control->frameWindow) + " " +
                    control->path);
        return 1;
      }
      case RecorderCommand::Pause:
        program.recorder().Pause();
        program.Say("paused");
        return 1;
      case RecorderCommand::Resume:
        program.recorder().Resume();
        program.Say("resumed");
        return 1;
      case RecorderCommand::Stop:
        program.Say("stop");
        if (started)
          program.recorder().Stop();
        else
          program.window().Quit();  // nothing recorded, nothing to finish
        return 1;
    }
    return 0;
  };
  auto onMessage = [](const IncomingMessage&) -> uint32_t { return 0; };
  if (!program.OpenWindow(kWmvWindowTitle, onMessage, onCopyData)) return 1;
  program.Say("ready window=" + std::to_string(program.window().window()));
  return program.Run();
}
