// The one application object: default options, the command line, and the
// table of live sessions.  The process ends with its last session.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zarvik/app/viewer_options.h"
#include "zarvik/platform/messages.h"

namespace zarvik {

class ViewerApp;

// What the application needs of a session.  The session registers itself with
// the application when it is created and deregisters when it is destroyed.
class Session {
 public:
  virtual ~Session() = default;
  // The connection sequence.  Returns once the session runs on its own
  // threads and windows; throws AuthException to ask for a fresh attempt, any
  // other Exception to give up.
  virtual void Run() = 0;
  virtual ViewerOptions& options() = 0;
};

using SessionFactory = std::function<std::unique_ptr<Session>(ViewerApp&)>;

class ViewerApp {
 public:
  static constexpr size_t kMaxConnections = 128;
  // Where the developer log goes: "\log\VIEWER.log" at the root of the drive.
  static constexpr const char* kDeveloperLogPath = "/log/VIEWER.log";

  // argv is the program's argument vector (argv[0] the program), kept for the
  // relay dialogue and the relaunch.  loop receives the quit message.
  ViewerApp(std::vector<std::string> argv, platform::EntryLoop& loop);
  ~ViewerApp();
  ViewerApp(const ViewerApp&) = delete;
  ViewerApp& operator=(const ViewerApp&) = delete;

  // The application of this process, or null before it is built.
  static ViewerApp* Instance();

  // Creates a session and runs it, with up to three attempts when
  // authentication fails.  A session whose run returned stays alive.
  void StartConnection(const SessionFactory& factory);

  void RegisterConnection(Session* conn);
  void DeregisterConnection(Session* conn);
  size_t connectionCount() const;

  // A running session has ended: destroys it (which deregisters it).
  void SessionEnded(Session* conn);

  ViewerOptions options;
  const std::vector<std::string>& argv() const { return argv_; }
  platform::EntryLoop& loop() { return loop_; }

 private:
  void RegisterBellSound();

  std::vector<std::string> argv_;
  platform::EntryLoop& loop_;
  mutable std::mutex tableLock_;
  std::array<Session*, kMaxConnections> connections_{};
  std::mutex runningLock_;
  std::vector<std::unique_ptr<Session>> running_;
};

}  // namespace zarvik
