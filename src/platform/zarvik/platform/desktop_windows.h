// The top-level windows of the other programs on the technician's desktop
// (the technician console, the web launcher, the recorders, the transfer
// modules) and the numbered messages and data blocks the programs exchange.
// Programs find each other by window title and talk as Windows programs do
// with PostMessage, SendMessage and WM_COPYDATA; under X11 the messages are
// ClientMessage events and the blocks travel in a window property with an
// acknowledgement (docs/desktop_messages.md has the wire).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarvik::platform {

// A top-level window of any program on the display (an X window id); 0 is
// no window.
using NativeWindow = uint32_t;

struct DesktopWindow {
  NativeWindow id = 0;
  std::string title;
  // The process that made it, as the window says (_NET_WM_PID); 0 when it
  // does not say.  Filled in by WindowsTitled only.
  uint32_t process = 0;
};

class DesktopWindows {
 public:
  // How long a sent message or block waits for the receiver by default.
  static constexpr std::chrono::milliseconds kSendTimeout{5000};
  // The largest WM_COPYDATA block carried; a longer one is refused.
  static constexpr size_t kMaxCopyData = 1024 * 1024;

  virtual ~DesktopWindows() = default;

  // The first top-level window, topmost first, whose title contains the
  // fragment / begins with the prefix.
  virtual std::optional<DesktopWindow> FindByTitle(const std::string& fragment) = 0;
  virtual std::optional<DesktopWindow> FindByTitlePrefix(const std::string& prefix) = 0;
  // Every top-level window titled exactly title, topmost first, each with
  // its process: several programs' windows may carry one title.
  virtual std::vector<DesktopWindow> WindowsTitled(const std::string& title) {
    auto found = FindByTitle(title);
    if (found && found->title == title) return {*found};
    return {};
  }
  // The window's title (UTF-8); nullopt when the window is gone.
  virtual std::optional<std::string> Title(NativeWindow window) = 0;
  virtual bool SetTitle(NativeWindow window, const std::string& title) = 0;
  // Asks the window to close, as the window manager's close button does.
  virtual bool PostClose(NativeWindow window) = 0;
  // Asks the window manager to minimise (iconify) the window.
  virtual bool Minimize(NativeWindow) { return false; }
  // Brings the window to the front and asks the window manager to give it the
  // focus (a program's window brought to the foreground).
  virtual bool Activate(NativeWindow) { return false; }

  // Queues a numbered message with its two parameters and returns at once.
  virtual bool Post(NativeWindow window, uint32_t message, uint32_t wParam, uint32_t lParam) = 0;
  // Delivers a numbered message and waits until the receiver has handled it
  // (its result) or the timeout has passed (nullopt).
  virtual std::optional<uint32_t> Send(NativeWindow window, uint32_t message, uint32_t wParam,
                                       uint32_t lParam,
                                       std::chrono::milliseconds timeout = kSendTimeout) = 0;
  // WM_COPYDATA: hands the block with its identifier to the window and waits
  // for the receiver's acknowledgement.  `from` is the sender's window as the
  // receiver sees it (WM_COPYDATA's wParam).  False when the block is too
  // long, the window is gone or the timeout passed.
  virtual bool SendCopyData(NativeWindow window, NativeWindow from, uint32_t id,
                            const std::vector<uint8_t>& data,
                            std::chrono::milliseconds timeout = kSendTimeout) = 0;
};

// Finds nothing and delivers nothing: no window system, or none reachable.
class NoDesktopWindows : public DesktopWindows {
 public:
  std::optional<DesktopWindow> FindByTitle(const std::string&) override { return std::nullopt; }
  std::optional<DesktopWindow> FindByTitlePrefix(const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> Title(NativeWindow) override { return std::nullopt; }
  bool SetTitle(NativeWindow, const std::string&) override { return false; }
  bool PostClose(NativeWindow) override { return false; }
  bool Post(NativeWindow, uint32_t, uint32_t, uint32_t) override { return false; }
  std::optional<uint32_t> Send(NativeWindow, uint32_t, uint32_t, uint32_t,
                               std::chrono::milliseconds) override {
    return std::nullopt;
  }
  bool SendCopyData(NativeWindow, NativeWindow, uint32_t, const std::vector<uint8_t>&,
                    std::chrono::milliseconds) override {
    return false;
  }
};

// The process's desktop windows: the X11 display of $DISPLAY when one can be
// opened, else NoDesktopWindows.  Created on first use; safe from any thread.
DesktopWindows& DesktopWindowsService();
// Replaces the service (tests); nullptr restores the default.  The service
// must outlive its use.
void SetDesktopWindowsService(DesktopWindows* service);

// What arrives at one of our windows from another program.
struct IncomingMessage {
  uint32_t message = 0;
  uint32_t wParam = 0;
  uint32_t lParam = 0;
};
struct IncomingCopyData {
  uint32_t id = 0;        // dwData
  NativeWindow from = 0;  // the sender's window (wParam)
  std::vector<uint8_t> data;
};

// Receives messages and blocks for one window of ours on an X connection
// the caller owns and reads (Qt's, or a plain xcb program's).  The caller
// passes every event it reads; the receiver takes those addressed to the
// window, runs the handler on the caller's thread and answers a sent
// message or block with the handler's result.
class DesktopMessageReceiver {
 public:
  using MessageHandler = std::function<uint32_t(const IncomingMessage&)>;
  using CopyDataHandler = std::function<uint32_t(const IncomingCopyData&)>;
  virtual ~DesktopMessageReceiver() = default;
  // `event` is an xcb_generic_event_t*.  True when the event was one of the
  // messages or blocks (handled, or refused with a log line).
  virtual bool HandleEvent(const void* event) = 0;
  virtual NativeWindow window() const = 0;
};

// `connection` is an xcb_connection_t*.  Null when the atoms cannot be had.
std::unique_ptr<DesktopMessageReceiver> MakeX11MessageReceiver(
    void* connection, NativeWindow window, DesktopMessageReceiver::MessageHandler onMessage,
    DesktopMessageReceiver::CopyDataHandler onCopyData);

}  // namespace zarvik::platform
