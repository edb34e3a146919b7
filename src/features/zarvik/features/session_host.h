// One session as the application holds it, windowed or headless: the host
// owns the windows (with their SessionUi), the connection, the feature seam
// and the features, and takes them down in one order.  The windows are the
// only part that differs between a viewer with a display and one without.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zarvik/features/feature_seam.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/protocol/session_ui.h"
#include "zarvik/session/session.h"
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
  // The session is ending: nothing may wait for the windows any more.
  virtual void Release() {}
  // The windows go away (entry thread).
  virtual void Destroy() {}
  // What the features show besides the frame and the view.
  virtual FeatureWindows& featureWindows() { return noFeatureWindows_; }

 private:
  HeadlessFeatureWindows noFeatureWindows_;
};

struct SessionHostConfig {
  SessionOwner* app = nullptr;  // null: not part of an application (tests)
  std::vector<std::string> argv;
  const transport::RsaKeyPair* keyPair = nullptr;
  FeatureSettings features;
  // The windows are gone: the session can be destroyed (entry thread).
  // Default with an app: the app ends the session from its loop.
  std::function<void()> ended;
};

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

  // Entry thread: the session closes — the quit message when the user asked
  // for it, the sockets closed — and the host is ended.
  void Close(bool announce);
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
  std::unique_ptr<FeatureContext> context_;
  std::vector<std::unique_ptr<SessionFeature>> features_;
  bool registered_ = false;
  bool featuresStarted_ = false;
  bool inRun_ = false;
  bool endedDuringRun_ = false;
  bool closed_ = false;
  // Lets a queued end find out that the host is gone.
  std::shared_ptr<bool> alive_;
};

// A session without windows, for running the viewer where no window system
// is wanted: the password is asked on the terminal, a close request ends the
// session on the entry thread.
std::unique_ptr<Session> MakeHeadlessSession(SessionOwner& app);

}  // namespace zarvik::features
