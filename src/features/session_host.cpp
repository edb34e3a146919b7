#include "zarvik/features/session_host.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/session/exceptions.h"

namespace zarvik::features {

SessionHost::SessionHost(SessionHostConfig config, std::unique_ptr<SessionWindowsPart> windows)
    : config_(std::move(config)),
      windows_(std::move(windows)),
      alive_(std::make_shared<bool>(true)) {
  protocol::ClientConnection::Config cc;
  cc.app = config_.app;
  cc.ui = &windows_->ui();
  cc.loop = config_.loop;
  cc.keyPair = config_.keyPair;
  cc.argv = config_.argv;
  life_.host = this;
  cc.lifecycle = &life_;
  cc.stallLimit = config_.stallLimit;
  connection_ = std::make_unique<protocol::ClientConnection>(cc);
  seam_ = std::make_unique<FeatureSeam>(connection_->control());
  ports_ = std::make_unique<ConnectionPorts>(*connection_);
  context_ = std::make_unique<FeatureContext>(
      FeatureContext{ports_->ports(), *seam_, config_.features, windows_->contracts(), shared_});
  features_ = MakeSessionFeatures(*context_);
  connection_->SetBeforeReaders([this] {
    shared_.Get<SessionClock>().Start();
    for (auto& f : features_) f->BeforeReaders();
    // From here on the session runs: a failure ends it.  One that came while
    // the sequence ran its last steps ends it now.
    std::optional<EndReason> failed;
    {
      std::lock_guard<std::mutex> lock(lifeLock_);
      if (phase_ == SessionPhase::kConnecting) phase_ = SessionPhase::kRunning;
      failed = setupFailure_;
    }
    if (failed) ReportEnd(*failed);
  });
  windows_->Attach(*connection_, *seam_, *this);
  if (config_.app) {
    config_.app->RegisterConnection(this);
    registered_ = true;
  }
}

// The one teardown order of a session.
SessionHost::~SessionHost() {
  *alive_ = false;
  {
    std::lock_guard<std::mutex> lock(lifeLock_);
    phase_ = SessionPhase::kEnded;
  }
  // 1. Nothing may wait for the windows while the readers are joined.
  windows_->Release();
  // 2. The readers and writers stop: nothing reads or writes the streams or
  // calls into the features.
  connection_->StopReaders();
  // 3. The features let go of what they hold, then go; a frame still up is
  // announced gone first, while they can still hear it.
  seam_->FrameDestroyed();
  for (auto& f : features_) f->Close();
  features_.clear();
  // 4. The windows go, then the connection and what the windows own.
  windows_->Destroy();
  ports_.reset();
  connection_.reset();
  seam_.reset();
  windows_.reset();
  // 5. Last: the application may end with its last session.
  if (registered_) config_.app->DeregisterConnection(this);
}

void SessionHost::StartFeatures() {
  if (featuresStarted_) return;
  featuresStarted_ = true;
  for (auto& f : features_) f->Start();
}

void SessionWindowsPart::ShowEndNotice(const EndReason& reason) {
  std::fprintf(stderr, "ZarvikViewer: %s\n", reason.Text().c_str());
}

void SessionHost::SetAttempt(int attempt, int attempts) {
  attempt_ = attempt;
  attempts_ = attempts;
  if (attempt > 1)
    windows_->SetPasswordHint(
        EndReason::Of(EndCause::kPasswordRefused, {}, attempts - attempt + 1).Text());
}

EndReason SessionHost::SetupFailureReason(const std::exception& e) const {
  if (connection_->context().failure) return *connection_->context().failure;
  const std::string message = e.what();
  if (dynamic_cast<const AuthException*>(&e))
    return EndReason::Of(EndCause::kPasswordRefused, {}, std::max(0, attempts_ - attempt_));
  if (message == "User canceled connection.") return EndReason::Of(EndCause::kCancelled);
  if (message == "QueloWV authentication failed - too many tries!")
    return EndReason::Of(EndCause::kPasswordRefused, {}, 0);
  if (message == "Failed to connect to server" || message.rfind("Error accepting socket", 0) == 0)
    return EndReason::Of(EndCause::kHostNeverConnected);
  // The relay gave up without a word, or the program's other job (a
  // standalone transfer) took over: nothing to tell.
  if (message == "Relay dialogue ended without a connection type")
    return EndReason::Of(EndCause::kCancelled);
  if (setupFailure_) return *setupFailure_;
  return EndReason::Of(EndCause::kSetupFailed, message);
}

void SessionHost::Run() {
  StartFeatures();
  inRun_ = true;
  try {
    windows_->RunSequence([this] { connection_->Run(); });
  } catch (const std::exception& e) {
    inRun_ = false;
    const EndReason reason = SetupFailureReason(e);
    {
      std::lock_guard<std::mutex> lock(lifeLock_);
      if (!reason_) reason_ = reason;
      phase_ = SessionPhase::kEnded;
    }
    TraceLog::Process().Print(0, "Session ends: %s\r\n", reason.Text().c_str());
    // A refused password is asked again by the next attempt, which says why;
    // only the last attempt tells it here.
    const bool again = reason.cause == EndCause::kPasswordRefused && reason.code > 0 &&
                       dynamic_cast<const AuthException*>(&e);
    if (reason.Notify() && !again) windows_->ShowEndNotice(reason);
    windows_->Destroy();
    throw;
  } catch (...) {
    inRun_ = false;
    windows_->Destroy();
    throw;
  }
  inRun_ = false;
  if (endedDuringRun_) Ended();
}

SessionPhase SessionHost::phase() const {
  std::lock_guard<std::mutex> lock(lifeLock_);
  if (phase_ == SessionPhase::kRunning && connection_ && connection_->state().sessionRestore())
    return SessionPhase::kRestoring;
  return phase_;
}

std::optional<EndReason> SessionHost::endReason() const {
  std::lock_guard<std::mutex> lock(lifeLock_);
  return reason_;
}

void SessionHost::Later(std::function<void()> fn) {
  // The session's entry loop: the app's, the one given, the windows' own,
  // or the connection's headless one.
  platform::EntryLoop* loop = config_.app ? &config_.app->loop() : config_.loop;
  if (!loop) loop = windows_->loop();
  if (!loop) loop = &connection_->context().loop;
  loop->Post([alive = alive_, fn = std::move(fn)] {
    if (*alive) fn();
  });
}

void SessionHost::ReportEnd(const EndReason& reason) {
  {
    std::lock_guard<std::mutex> lock(lifeLock_);
    switch (phase_) {
      case SessionPhase::kEnding:
      case SessionPhase::kEnded:
        // The first report won; the others follow from it.
        Log::Get().Print(3, "Also after the end: %s\n", reason.Text().c_str());
        return;
      case SessionPhase::kConnecting:
        // The sequence fails on its own once a stream has; it is kept for
        // when the sequence is done, in case its last steps get through.
        if (!setupFailure_) setupFailure_ = reason;
        return;
      case SessionPhase::kRunning:
      case SessionPhase::kRestoring:
        break;
    }
    // While the session is being restored the streams are down on purpose.
    if (connection_->state().sessionRestore()) {
      Log::Get().Print(3, "During the session restore: %s\n", reason.Text().c_str());
      return;
    }
    phase_ = SessionPhase::kEnding;
    reason_ = reason;
  }
  TraceLog::Process().Print(0, "Session ends: %s\r\n", reason.Text().c_str());
  Log::Get().Print(0, "Session ends (%s): %s\n", reason.Name(), reason.Text().c_str());
  // Both streams stop at once: the other loop and the writers end now
  // instead of meeting the failure one by one.
  connection_->state().SetClosing();
  connection_->socket1().Shutdown();
  connection_->socket2().Shutdown();
  Later([this] { Finish(); });
}

void SessionHost::Close(EndCause cause) {
  entry_.Check();
  {
    std::lock_guard<std::mutex> lock(lifeLock_);
    if (phase_ == SessionPhase::kEnding || phase_ == SessionPhase::kEnded) return;
    phase_ = SessionPhase::kEnding;
    reason_ = EndReason::Of(cause);
  }
  TraceLog::Process().Print(0, "Session ends: %s\r\n", reason_->Text().c_str());
  Finish();
}

void SessionHost::Finish() {
  entry_.Check();
  const EndReason reason = *endReason();
  const bool announce = reason.cause == EndCause::kTechnician;
  // A running recording stops before the connection closes; the display
  // settings are kept for the next session.
  seam_->FrameClosing();
  connection_->options().SaveToRegistry();
  // The windows close what they show (the notice waits for nobody), and the
  // streams close without the window thread waiting on them: the quit goes
  // out through the control stream's writer.
  auto streamsDown = std::make_shared<bool>(false);
  auto windowsReady = std::make_shared<bool>(false);
  auto maybeEnded = [this, streamsDown, windowsReady] {
    if (*streamsDown && *windowsReady) Ended();
  };
  windows_->EndSession(reason, [windowsReady, maybeEnded] {
    *windowsReady = true;
    maybeEnded();
  });
  // The frame is gone for everyone else now: the features hear why, then let
  // go of it (the console hears of the end, the chat and information
  // windows close).
  seam_->SessionEnding(reason);
  seam_->FrameDestroyed();
  connection_->BeginClose(announce, [this, streamsDown, maybeEnded] {
    Later([streamsDown, maybeEnded] {
      *streamsDown = true;
      maybeEnded();
    });
  });
}

void SessionHost::Ended() {
  if (inRun_) {
    endedDuringRun_ = true;
    return;
  }
  if (config_.ended) {
    config_.ended();
  } else if (config_.app) {
    SessionOwner* app = config_.app;
    // Ended from the loop, never from inside a window's own handler.
    app->loop().Post([app, this, alive = alive_] {
      if (*alive) app->SessionEnded(this);
    });
  }
}

}  // namespace zarvik::features
