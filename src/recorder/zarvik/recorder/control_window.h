// The never-mapped window a recorder program is found and controlled by: it
// carries the program's title, takes numbered messages and WM_COPYDATA
// blocks from the viewer, and serves them on the thread that calls Run
// until Quit, SIGTERM/SIGINT/SIGHUP or a WM_DELETE_WINDOW ends it.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "zarvik/platform/desktop_windows.h"

struct xcb_connection_t;

namespace zarvik::recorder {

class ControlWindow {
 public:
  enum class End { Quit, Signal, Closed, Display };

  // Null, with the reason in *why, without an X display.
  static std::unique_ptr<ControlWindow> Create(
      const std::string& title, platform::DesktopMessageReceiver::MessageHandler onMessage,
      platform::DesktopMessageReceiver::CopyDataHandler onCopyData, std::string* why);
  ~ControlWindow();
  ControlWindow(const ControlWindow&) = delete;
  ControlWindow& operator=(const ControlWindow&) = delete;

  platform::NativeWindow window() const { return window_; }
  // Serves messages until one of the ends; returns which.
  End Run();
  // Ends Run; safe from any thread and from a handler.
  void Quit();

 private:
  struct Key {};

 public:
  explicit ControlWindow(Key) {}

 private:
  xcb_connection_t* c_ = nullptr;
  platform::NativeWindow window_ = 0;
  uint32_t wmProtocols_ = 0, wmDelete_ = 0;
  std::unique_ptr<platform::DesktopMessageReceiver> receiver_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> quit_{false};
};

}  // namespace zarvik::recorder
