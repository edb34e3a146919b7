/*
 * Ties a recorder to its control window and turns the outcome into printed lines and an exit code.
 * The recorder's callback stores the result and makes the window loop quit; Run then stops and
 * joins the recording before it reports. OpenWindow has to succeed before Run or any recording,
 * since both use the window.
 */
#include "zarvik/recorder/recorder_program.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <utility>

namespace zarvik::recorder {

RecorderProgram::RecorderProgram(std::string name, VideoFormat format)
    : name_(std::move(name)), recorder_("", format, [this](const RecordingResult& r) {
        {
          std::lock_guard<std::mutex> lock(resultMutex_);
          result_ = r;
        }
        // The recording thread only runs once the window exists.
        window_->Quit();
      }) {
  // The codec library's own notes (clipped coefficients ...) are not ours to print.
  av_log_set_level(AV_LOG_ERROR);
}

void RecorderProgram::Say(const std::string& line) const {
  std::printf("%s: %s\n", name_.c_str(), line.c_str());
  // Flushed per line, so a program reading through a pipe sees it at once.
  std::fflush(stdout);
}

bool RecorderProgram::OpenWindow(const std::string& title,
                                 platform::DesktopMessageReceiver::MessageHandler onMessage,
                                 platform::DesktopMessageReceiver::CopyDataHandler onCopyData) {
  std::string why;
  window_ = ControlWindow::Create(title, std::move(onMessage), std::move(onCopyData), &why);
  if (!window_) std::fprintf(stderr, "%s: %s\n", name_.c_str(), why.c_str());
  return window_ != nullptr;
}

int RecorderProgram::Run() {
  const ControlWindow::End end = window_->Run();
  if (end != ControlWindow::End::Quit) Say("ending, the file is finished first");
  // Both calls do no harm when nothing was started or the recording has already ended.
  recorder_.Stop();
  recorder_.Join();

  std::lock_guard<std::mutex> lock(resultMutex_);
  // No recording reported an end, which counts as success.
  if (!result_) return 0;
  Say(std::string(result_->ok ? "finished" : "failed") + " (" + result_->message +
      ") frames=" + std::to_string(result_->framesWritten) +
      " dropped=" + std::to_string(result_->framesDropped));
  return result_->ok ? 0 : 1;
}

}  // namespace zarvik::recorder
