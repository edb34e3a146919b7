// One session as the application holds it, windowed or headless: the host
// owns the windows (with their SessionUi), the connection, the feature seam
// and the features, and takes them down in one order.  The windows are the
// only part that differs between a viewer with a display and one without.
//
// The host also owns the session's life: its phase (connecting, running,
// restoring, ending, ended) and the one path to its end.  The loops, the
// writers, the connection sequence and the features report failures to it
// (SessionLifecycle); the technician's close and other programs' close
// requests come through Close.  The first of them wins: the session ends
// once, the technician is told why unless they asked for it, and the parts
// are taken down only once no nested loop (a modal box, a menu) of the
// viewer is still running.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zarvik/common/thread_affinity.h"
#include "zarvik/features/feature_seam.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/protocol/session_ui.h"
#include "zarvik/session/session.h"
#include "zarvik/session/session_end.h"
#include "zarvik/transport/rsa_key_pair.h"

namespace zarvik::features {

class SessionHost;

// The windows of a session, seen from its host.
class SessionWindowsPart {
 public:
  virtual ~SessionWindowsPart() = default;
  virtual protocol::SessionUi& ui() = 0;
  // The session's parts exist: the windows dispatch to the seam and close
  // through the host.  Called once, before Run.
  virtual void Attach(protocol::ClientConnection& connection, FeatureSeam& seam,
                      SessionHost& host) = 0;
  // Runs the connection sequence; the windows keep being served meanwhile.
  // Exceptions of the sequence come back out of here.
  virtual void RunSequence(const std::function<void()>& sequence) { sequence(); }
  // The session is ending (entry thread): every dialog and menu of this
  // session is closed, the frame goes out of sight and, when the reason
  // says so, the technician is told it (a notice that waits for nobody).
  // ready() runs on the entry thread once nothing of the windows is left to
  // wait for: no nested loop of the viewer on the stack and no notice open.
  virtual void EndSession(const EndReason& reason, std::function<void()> ready) {
    (void)reason;
    ready();
  }
  // The technician is told why a session ended that never ran (its set-up
  // failed); nothing waits for it.
  virtual void ShowEndNotice(const EndReason& reason);
  // Shown when the password is asked (why it is asked again); empty: none.
  virtual void SetPasswordHint(const std::string& hint) { (void)hint; }
  // The session is ending: nothing may wait for the windows any more.
  virtual void Release() {}
  // The windows go away (entry thread).
  virtual void Destroy() {}
  // What the features show besides the frame and the view: the shell and
  // the contracts these windows implement (none: every default).
  virtual WindowContracts& contracts() { return noContracts_; }
  // The loop of the thread the windows live on, when it is not the app's
  // (null: none of its own).
  virtual platform::EntryLoop* loop() { return nullptr; }

 private:
  WindowContracts noContracts_;
};

struct SessionHostConfig {
  SessionOwner* app = nullptr;  // null: not part of an application (tests)
  std::vector<std::string> argv;
  const transport::RsaKeyPair* keyPair = nullptr;
  FeatureSettings features;
  // The windows are gone: the session can be destroyed (entry thread).
  // Default with an app: the app ends the session from its loop.
  std::function<void()> ended;
  // The entry thread's loop when there is no app (tests); null with an app.
  platform::EntryLoop* loop = nullptr;
  // How long a write may make no progress before the host counts as gone.
  std::chrono::milliseconds stallLimit = protocol::StreamWriter::kDefaultStallLimit;
};

enum class SessionPhase { kConnecting, kRunning, kRestoring, kEnding, kEnded };

class SessionHost : public Session {
 public:
  SessionHost(SessionHostConfig config, std::unique_ptr<SessionWindowsPart> windows);
  ~SessionHost() override;
  SessionHost(const SessionHost&) = delete;
  SessionHost& operator=(const SessionHost&) = delete;

  // The features start, then the connection sequence runs.
  void Run() override;
  // Starts the features (once); Run does it first.
  void StartFeatures();
  ViewerOptions& options() override { return connection_->options(); }
  void SetAttempt(int attempt, int attempts) override;

  // Entry thread: the technician (kTechnician, with the quit message) or
  // another program (kOtherProgram) ends the session; also during a
  // session restore.
  void Close(EndCause cause);
  // The same by the frame's close reason: 0 the technician's, 2 forced.
  void Close(bool announce) { Close(announce ? EndCause::kTechnician : EndCause::kOtherProgram); }
  // Any thread: a part failed.  Ignored once the session is ending, and for
  // the streams' failures while restoring.
  void ReportEnd(const EndReason& reason);
  SessionPhase phase() const;
  // Why the session ended (once it is ending).
  std::optional<EndReason> endReason() const;
  // Entry thread: the windows are gone; the host asks to be ended.
  void Ended();

  protocol::ClientConnection& connection() { return *connection_; }
  FeatureSeam& seam() { return *seam_; }
  SessionWindowsPart& windows() { return *windows_; }

 private:
  SessionHostConfig config_;
  std::unique_ptr<SessionWindowsPart> windows_;
  std::unique_ptr<protocol::ClientConnection> connection_;
  std::unique_ptr<FeatureSeam> seam_;
  std::unique_ptr<ConnectionPorts> ports_;
  TypedObjects shared_;
  std::unique_ptr<FeatureContext> context_;
  std::vector<std::unique_ptr<SessionFeature>> features_;
  // Entry thread: the one end of the session, after the first report or close.
  void Finish();
  // Runs fn on the entry thread later.
  void Later(std::function<void()> fn);
  // Why the connection sequence failed with this exception.
  EndReason SetupFailureReason(const std::exception& e) const;
  int attempt_ = 1, attempts_ = 1;

  bool registered_ = false;
  bool featuresStarted_ = false;
  bool inRun_ = false;
  bool endedDuringRun_ = false;
  // What the connection's parts report to.  A member of its own, so that a
  // writer or loop that reports while the host is being taken down calls
  // through an object whose type does not change under it.
  struct Life : SessionLifecycle {
    SessionHost* host = nullptr;
    void ReportEnd(const EndReason& reason) override { host->ReportEnd(reason); }
  } life_;
  // Finish, Close and Ended run on the entry thread.
  ThreadAffinity entry_{"a session's end"};
  mutable std::mutex lifeLock_;
  SessionPhase phase_ = SessionPhase::kConnecting;
  std::optional<EndReason> reason_;
  // What failed while the connection sequence ran (it then throws).
  std::optional<EndReason> setupFailure_;
  // Lets a queued end find out that the host is gone.
  std::shared_ptr<bool> alive_;
};

// A session without windows, for running the viewer where no window system
// is wanted: the password is asked on the terminal, a close request ends the
// session on the entry thread.
std::unique_ptr<Session> MakeHeadlessSession(SessionOwner& app);

}  // namespace zarvik::features
