#include "zarvik/features/headless_session.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>

#include "zarvik/features/session_features.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/protocol/session_ui.h"

namespace zarvik::features {
using protocol::ClientConnection;
using protocol::HeadlessSessionUi;
namespace {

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

// What a queued close request needs to find, and whether it still exists: a
// session can be gone before a second close request (both readers fail)
// reaches the entry thread.
struct CloseState {
  std::mutex mutex;
  ClientConnection* conn = nullptr;
  SessionFeatures* features = nullptr;
  Session* holder = nullptr;
  bool closing = false;
};

// Runs task on the entry thread with the session, unless it is gone or
// closing by then.  Sessions are destroyed on the entry thread too, so the
// pointers stay valid while the task runs.
void OnEntryThread(SessionOwner& app, const std::shared_ptr<CloseState>& state,
                   std::function<void(ClientConnection&, SessionFeatures*)> task) {
  app.loop().Post([state, task = std::move(task)] {
    ClientConnection* conn;
    SessionFeatures* features;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (!state->conn || state->closing) return;
      conn = state->conn;
      features = state->features;
    }
    task(*conn, features);
  });
}

// A window of the headless session: messages are handled on the entry
// thread; there are no timers.
class HeadlessWindow : public platform::MessageTarget {
 public:
  HeadlessWindow(SessionOwner& app, std::shared_ptr<CloseState> state)
      : app_(app), state_(std::move(state)) {}
  intptr_t Send(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    Post(message, wParam, lParam);
    return 0;
  }
  bool SetTimer(uintptr_t, unsigned) override { return true; }
  bool KillTimer(uintptr_t) override { return true; }

 protected:
  SessionOwner& app_;
  std::shared_ptr<CloseState> state_;
};

// The frame window's part: a close request ends the session on the entry
// thread, announcing the quit only when the user asked for it; whatever else
// the frame answers comes from the features.
class HeadlessFrame : public HeadlessWindow {
 public:
  using HeadlessWindow::HeadlessWindow;
  bool Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    if (message != platform::WM_CLOSE) {
      OnEntryThread(app_, state_, [message, wParam, lParam](ClientConnection&, SessionFeatures* f) {
        if (f) f->HandleFrameMessage(message, wParam, lParam);
      });
      return true;
    }
    app_.loop().Post([app = &app_, state = state_, wParam] {
      ClientConnection* conn;
      Session* holder;
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->conn || state->closing) return;
        state->closing = true;
        conn = state->conn;
        holder = state->holder;
      }
      conn->SendQuit(wParam == 0);
      app->SessionEnded(holder);
    });
    return true;
  }
};

// The view window's part: the next update is asked for once the last one
// has been drawn, so the desktop keeps coming without a window.
class HeadlessView : public HeadlessWindow {
 public:
  using HeadlessWindow::HeadlessWindow;
  bool Post(uint32_t message, uintptr_t, intptr_t) override {
    if (message == protocol::WM_REQUEST_UPDATE) {
      OnEntryThread(app_, state_, [](ClientConnection& conn, SessionFeatures*) {
        conn.SendAppropriateFramebufferUpdateRequest();
      });
    }
    return true;
  }
};

class HeadlessSession : public Session {
 public:
  explicit HeadlessSession(SessionOwner& app)
      : state_(std::make_shared<CloseState>()),
        frame_(app, state_),
        view_(app, state_),
        ui_(&frame_, &view_) {
    ClientConnection::Config config;
    config.app = &app;
    config.ui = &ui_;
    conn_ = std::make_unique<ClientConnection>(config);
    features_ = std::make_unique<SessionFeatures>(*conn_);
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->conn = conn_.get();
    state_->features = features_.get();
    state_->holder = this;
  }
  ~HeadlessSession() override {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->conn = nullptr;
      state_->features = nullptr;
    }
    conn_->StopReaders();  // the readers call into the features
    features_.reset();
    conn_.reset();  // before the frame and UI go
  }
  void Run() override { conn_->Run(); }
  ViewerOptions& options() override { return conn_->options(); }

 private:
  std::shared_ptr<CloseState> state_;
  HeadlessFrame frame_;
  HeadlessView view_;
  TerminalSessionUi ui_;
  std::unique_ptr<ClientConnection> conn_;
  std::unique_ptr<SessionFeatures> features_;
};

}  // namespace

std::unique_ptr<Session> MakeHeadlessSession(SessionOwner& app) {
  return std::make_unique<HeadlessSession>(app);
}

}  // namespace zarvik::features
