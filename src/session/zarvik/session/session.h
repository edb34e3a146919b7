// A session as the application sees it, and what a session needs of the
// application it belongs to.  The application object implements the owner;
// every session holder (windowed or headless) implements the session.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zarvik/platform/messages.h"
#include "zarvik/session/viewer_options.h"

namespace zarvik {

class Session {
 public:
  virtual ~Session() = default;
  // The connection sequence.  Returns once the session runs on its own
  // threads and windows; throws AuthException to ask for a fresh attempt, any
  // other Exception to give up.
  virtual void Run() = 0;
  virtual ViewerOptions& options() = 0;
  // Which of the attempts the application makes this one is (1 of 3 ...):
  // a session after a refused password says so when it asks again, and the
  // last one tells the technician when it is refused too.
  virtual void SetAttempt(int attempt, int attempts) {
    (void)attempt;
    (void)attempts;
  }
};

class SessionOwner {
 public:
  virtual ~SessionOwner() = default;
  // The defaults every new session copies.
  virtual const ViewerOptions& defaultOptions() const = 0;
  // The program's argument vector (argv[0] the program).
  virtual const std::vector<std::string>& argv() const = 0;
  // The entry thread's loop.
  virtual platform::EntryLoop& loop() = 0;
  // A session registers itself when it is created and deregisters when it is
  // destroyed; the last deregistration ends the program.
  virtual void RegisterConnection(Session* conn) = 0;
  virtual void DeregisterConnection(Session* conn) = 0;
  // A running session has ended: the owner destroys it (entry thread).
  virtual void SessionEnded(Session* conn) = 0;
};

using SessionFactory = std::function<std::unique_ptr<Session>(SessionOwner&)>;

}  // namespace zarvik
