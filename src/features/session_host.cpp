#include "zarvik/features/session_host.h"

#include <exception>

#include "zarvik/common/log.h"

namespace zarvik::features {

SessionHost::SessionHost(SessionHostConfig config, std::unique_ptr<SessionWindowsPart> windows)
    : config_(std::move(config)),
      windows_(std::move(windows)),
      alive_(std::make_shared<bool>(true)) {
  protocol::ClientConnection::Config cc;
  cc.app = config_.app;
  cc.ui = &windows_->ui();
  cc.keyPair = config_.keyPair;
  cc.argv = config_.argv;
  connection_ = std::make_unique<protocol::ClientConnection>(cc);
  seam_ = std::make_unique<FeatureSeam>(connection_->control());
  context_ = std::make_unique<FeatureContext>(
      FeatureContext{*connection_, *seam_, config_.features, windows_->featureWindows()});
  features_ = MakeSessionFeatures(*context_);
  connection_->SetBeforeReaders([this] {
    for (auto& f : features_) f->BeforeReaders();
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
  // 1. Nothing may wait for the windows while the readers are joined.
  windows_->Release();
  // 2. The readers stop: nothing reads the streams or calls into the features.
  connection_->StopReaders();
  // 3. The features let go of what they hold, then go; a frame still up is
  // announced gone first, while they can still hear it.
  seam_->FrameDestroyed();
  for (auto& f : features_) f->Close();
  features_.clear();
  // 4. The windows go, then the connection and what the windows own.
  windows_->Destroy();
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

void SessionHost::Run() {
  StartFeatures();
  inRun_ = true;
  try {
    windows_->RunSequence([this] { connection_->Run(); });
  } catch (...) {
    inRun_ = false;
    windows_->Destroy();
    throw;
  }
  inRun_ = false;
  if (endedDuringRun_) Ended();
}

void SessionHost::Close(bool announce) {
  if (closed_) return;
  closed_ = true;
  try {
    connection_->SendQuit(announce);
  } catch (const std::exception& e) {
    Log::Get().Print(0, "Quit message not sent: %s\n", e.what());
    connection_->SendQuit(false);
  }
  // Without windows of its own the session's frame goes here.
  seam_->FrameDestroyed();
  Ended();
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
