// A session that registers like a real one and fails its run as scripted.
#pragma once

#include "zarvik/app/viewer_app.h"
#include "zarvik/session/exceptions.h"

namespace zarvik::testing {

struct SessionScript {
  int authFailures = 0;       // the first N runs throw AuthException
  bool otherFailure = false;  // then a WarningException instead of success
  int created = 0, destroyed = 0, runs = 0;
  std::function<void(Session*)> onRunning;  // called when a run succeeds
};

class FakeSession : public Session {
 public:
  FakeSession(SessionOwner& app, SessionScript& script) : app_(app), script_(script) {
    ++script_.created;
    app_.RegisterConnection(this);
  }
  ~FakeSession() override {
    ++script_.destroyed;
    app_.DeregisterConnection(this);
  }
  void Run() override {
    ++script_.runs;
    if (script_.runs <= script_.authFailures) throw AuthException("QueloWV authentication failed!");
    if (script_.otherFailure) throw WarningException("Connection closed.");
    if (script_.onRunning) script_.onRunning(this);
  }
  ViewerOptions& options() override { return options_; }

 private:
  SessionOwner& app_;
  SessionScript& script_;
  ViewerOptions options_;
};

inline SessionFactory FactoryFor(SessionScript& script) {
  return [&script](SessionOwner& app) { return std::make_unique<FakeSession>(app, script); };
}

}  // namespace zarvik::testing
