// What the two recorder programs have in common around their different
// controls: the log lines on standard output, a Recorder whose end quits
// the control window, the hidden control window itself, and the ending, in
// which the file is always finished before the program exits.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "zarvik/recorder/control_window.h"
#include "zarvik/recorder/recorder.h"

namespace zarvik::recorder {

class RecorderProgram {
 public:
  // `name` starts every line the program prints.
  RecorderProgram(std::string name, VideoFormat format);
  RecorderProgram(const RecorderProgram&) = delete;
  RecorderProgram& operator=(const RecorderProgram&) = delete;

  // Prints "<name>: <line>" on standard output at once.
  void Say(const std::string& line) const;
  Recorder& recorder() { return recorder_; }

  // Creates the control window with this title; false, with a line on
  // standard error, without an X display.
  bool OpenWindow(const std::string& title,
                  platform::DesktopMessageReceiver::MessageHandler onMessage,
                  platform::DesktopMessageReceiver::CopyDataHandler onCopyData);
  // Only once OpenWindow has succeeded.
  ControlWindow& window() { return *window_; }

  // Serves the window until the recording has ended or the program is told
  // to end, then finishes the file.  Returns the exit status: 0 when the
  // file was finished (or nothing was recorded), 1 when it failed.
  int Run();

 private:
  const std::string name_;
  std::unique_ptr<ControlWindow> window_;
  std::mutex resultMutex_;
  std::optional<RecordingResult> result_;  // guarded by resultMutex_
  // Last: its thread, which uses the members above, is joined first.
  Recorder recorder_;
};

}  // namespace zarvik::recorder
