/*
 * Answers message boxes and runs a task queue on a machine without a window system.
 * MessageBoxService() hands out the installed service, or the built-in headless one when none is
 * set. The entry loop keeps its queue, quit flag and exit code under mutex_: Post and PostQuit
 * change them from any thread, and Run works through them on its caller's thread.
 */
#include "zarvik/platform/messages.h"

#include <atomic>
#include <cstdio>

#include "zarvik/common/log.h"

namespace zarvik::platform {

int HeadlessMessageBoxes::Show(MessageTarget*, const std::string& text, const std::string& caption,
                               unsigned flags) {
  // Without a window system the box goes to the log and to standard error,
  // where whoever started the program can see it.
  Log::Get().Print(0, "Message box [%s]: %s\n", caption.c_str(), text.c_str());
  std::fprintf(stderr, "ZarvikViewer: [%s] %s\n", caption.c_str(), text.c_str());
  // The low four bits select the button set, and the reply is that set's default button: MB_YESNO
  // with MB_DEFBUTTON2 gives IDNO.
  unsigned buttons = flags & 0xF;
  bool second = (flags & MB_DEFBUTTON2) != 0;
  switch (buttons) {
    case MB_OKCANCEL:
      return second ? IDCANCEL : IDOK;
    case MB_YESNO:
      return second ? IDNO : IDYES;
    default:
      return IDOK;
  }
}

namespace {
HeadlessMessageBoxes gHeadlessBoxes;
std::atomic<MessageBoxes*> gBoxes{nullptr};
}  // namespace

MessageBoxes& MessageBoxService() {
  MessageBoxes* boxes = gBoxes.load();
  return boxes ? *boxes : gHeadlessBoxes;
}

// The service is not owned, so it must outlive its use here; null brings the headless boxes back.
void SetMessageBoxService(MessageBoxes* service) { gBoxes.store(service); }

void HeadlessEntryLoop::PostQuit(int exitCode) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first exit code wins; later calls only wake the loop.
  if (!quit_) {
    quit_ = true;
    exitCode_ = exitCode;
  }
  wake_.notify_all();
}

void HeadlessEntryLoop::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.push_back(std::move(task));
  wake_.notify_all();
}

bool HeadlessEntryLoop::quitPosted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return quit_;
}

int HeadlessEntryLoop::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
    // Tasks come before the quit check, so work still queued when PostQuit is called runs before
    // Run returns.
    if (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The task runs unlocked so that it can call Post or PostQuit itself.
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    return exitCode_;
  }
}

}  // namespace zarvik::platform
