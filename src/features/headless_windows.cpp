// The windows of a session without a window system: the password is asked
// on the terminal, and what the frame window would answer is answered on the
// entry thread from the feature seam.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "zarvik/features/session_host.h"
#include "zarvik/platform/messages.h"

namespace zarvik::features {
namespace {

using protocol::HeadlessSessionUi;

// Asks on the terminal with echo off; without a terminal the prompt is
// cancelled, as closing the dialog would.
class TerminalSessionUi : public HeadlessSessionUi {
 public:
  using HeadlessSessionUi::HeadlessSessionUi;
  std::optional<std::string> AskPassword() override {
    HeadlessSessionUi::AskPassword();  // counts the prompt
    if (!::isatty(STDIN_FILENO)) return std::nullopt;
    std::fprintf(stderr, "Session password: ");
    termios saved{};
    bool restore = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (restore) {
      termios quiet = saved;
      quiet.c_lflag &= ~tcflag_t(ECHO);
      ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    bool got = bool(std::getline(std::cin, line));
    if (restore) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fprintf(stderr, "\n");
    if (!got) return std::nullopt;
    return line;
  }
};

// The parts of the session a queued message needs, while they exist.  Only
// the entry thread reads or changes them.
struct Attached {
  SessionHost* host = nullptr;
  FeatureSeam* seam = nullptr;
};

// The frame window: messages are handled on the entry thread, in order.
class HeadlessFrame : public platform::MessageTarget {
 public:
  HeadlessFrame(platform::EntryLoop& loop, std::shared_ptr<Attached> attached)
      : loop_(loop), attached_(std::move(attached)) {}
  bool Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    loop_.Post([a = attached_, message, wParam, lParam] {
      if (!a->host) return;
      if (message == platform::WM_CLOSE) {
        // Only the user's close (0) announces the quit; 1 is a failure.
        if (wParam == 1) {
          a->host->ReportEnd(
              EndReason::Of(EndCause::kNetworkLost, "a write to the remote computer failed"));
        } else {
          a->host->Close(wParam == 0);
        }
      } else if (message == platform::WM_COMMAND || message == platform::WM_SYSCOMMAND) {
        a->seam->RunCommand(int(wParam & 0xFFFF), lParam);
      } else {
        a->seam->WindowMessage(message, wParam, lParam);
      }
    });
    return true;
  }
  intptr_t Send(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    Post(message, wParam, lParam);
    return 0;
  }
  bool SetTimer(uintptr_t, unsigned) override { return true; }
  bool KillTimer(uintptr_t) override { return true; }

 private:
  platform::EntryLoop& loop_;
  std::shared_ptr<Attached> attached_;
};

// The view window: nothing to paint, no timers.
class HeadlessView : public platform::MessageTarget {
 public:
  bool Post(uint32_t, uintptr_t, intptr_t) override { return true; }
  intptr_t Send(uint32_t, uintptr_t, intptr_t) override { return 0; }
  bool SetTimer(uintptr_t, unsigned) override { return true; }
  bool KillTimer(uintptr_t) override { return true; }
};

class HeadlessWindows : public SessionWindowsPart {
 public:
  explicit HeadlessWindows(platform::EntryLoop& loop)
      : attached_(std::make_shared<Attached>()), frame_(loop, attached_), ui_(&frame_, &view_) {}
  protocol::SessionUi& ui() override { return ui_; }
  void Attach(protocol::ClientConnection&, FeatureSeam& seam, SessionHost& host) override {
    attached_->host = &host;
    attached_->seam = &seam;
  }
  void Release() override {
    attached_->host = nullptr;
    attached_->seam = nullptr;
  }
  void Destroy() override { ui_.DestroyWindows(); }

 private:
  std::shared_ptr<Attached> attached_;
  HeadlessFrame frame_;
  HeadlessView view_;
  TerminalSessionUi ui_;
};

}  // namespace

std::unique_ptr<Session> MakeHeadlessSession(SessionOwner& app) {
  SessionHostConfig config;
  config.app = &app;
  return std::make_unique<SessionHost>(std::move(config),
                                       std::make_unique<HeadlessWindows>(app.loop()));
}

}  // namespace zarvik::features
