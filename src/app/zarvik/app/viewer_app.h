// The one application object: default options, the command line, and the
// table of live sessions.  The process ends with its last session.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zarvik/platform/messages.h"
#include "zarvik/session/session.h"
#include "zarvik/session/viewer_options.h"

namespace zarvik {

class ViewerApp : public SessionOwner {
 public:
  static constexpr size_t kMaxConnections = 128;
  // Where the developer log goes: "\log\VIEWER.log" at the root of the drive.
  static constexpr const char* kDeveloperLogPath = "/log/VIEWER.log";

  // argv is the program's argument vector (argv[0] the program), kept for the
  // relay dialogue and the relaunch.  loop receives the quit message.
  ViewerApp(std::vector<std::string> argv, platform::EntryLoop& loop);
  ~ViewerApp() override;
  ViewerApp(const ViewerApp&) = delete;
  ViewerApp& operator=(const ViewerApp&) = delete;

  // The application of this process, or null before it is built.
  static ViewerApp* Instance();

  // Creates a session and runs it, with up to three attempts when
  // authentication fails.  A session whose run returned stays alive.
  void StartConnection(const SessionFactory& factory);

  void RegisterConnection(Session* conn) override;
  void DeregisterConnection(Session* conn) override;
  size_t connectionCount() const;

  // A running session has ended: destroys it (which deregisters it).
  void SessionEnded(Session* conn) override;

  ViewerOptions options;
  const ViewerOptions& defaultOptions() const override { return options; }
  const std::vector<std::string>& argv() const override { return argv_; }
  platform::EntryLoop& loop() override { return loop_; }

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
