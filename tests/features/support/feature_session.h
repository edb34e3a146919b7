// A session host of the features of every session on loopback host streams,
// for the feature tests: nothing is shown.  The test's fakes go into
// `contracts` before the session is built (in the test's constructor); the
// hooks change the host's settings and the session's facts.
#pragma once

#include <sys/socket.h>

#include <memory>

#include "session_fixture.h"
#include "zarvik/features/fake_shell.h"
#include "zarvik/features/session_host.h"
#include "zarvik/platform/registry.h"
#include "zarvik/testing/free_port.h"
#include "zarvik/testing/wait.h"

namespace zarvik::features::testing {

// The windows of a session host in the feature tests: the recording UI of
// the protocol fixture and the test's window contracts.
class TestWindows : public SessionWindowsPart {
 public:
  TestWindows(protocol::HeadlessSessionUi& ui, WindowContracts& contracts)
      : ui_(ui), contracts_(contracts) {}
  protocol::SessionUi& ui() override { return ui_; }
  void Attach(protocol::ClientConnection&, FeatureSeam&, SessionHost&) override {}
  void Destroy() override { ui_.DestroyWindows(); }
  WindowContracts& contracts() override { return contracts_; }

 private:
  protocol::HeadlessSessionUi& ui_;
  WindowContracts& contracts_;
};

class FeatureSessionTest : public protocol::testing::SessionFixture {
 protected:
  // Every test has a registry store of its own (favourites, options).
  void SetUp() override {
    platform::Registry::OverrideDefaultFolder(dir.str() + "/registry");
    SessionFixture::SetUp();
  }
  void TearDown() override {
    SessionFixture::TearDown();
    platform::Registry::OverrideDefaultFolder("");
  }
  protocol::ClientConnection& CreateSession() override {
    SessionHostConfig config;
    config.keyPair = &protocol::testing::SharedKeyPair();
    // Print jobs are announced on a port of this test alone.
    config.features.printPort = zarvik::testing::FreeLoopbackPort(SOCK_DGRAM);
    Configure(config);
    host_ = std::make_unique<SessionHost>(config, std::make_unique<TestWindows>(ui, contracts));
    HostBuilt();
    if (startFeatures_) host_->StartFeatures();
    return host_->connection();
  }
  void DestroySession() override {
    HostGoing();
    session = nullptr;
    host_.reset();
  }
  // Before the host is built: its settings.
  virtual void Configure(SessionHostConfig& config) { (void)config; }
  // The host is built, its features not yet started.
  virtual void HostBuilt() {}
  // The host is about to go.
  virtual void HostGoing() {}

  FeatureSeam& seam() { return host_->seam(); }
  // Runs a command as the frame's menu would; false when nobody declared it.
  bool Run(int command, intptr_t lParam = 0) { return host_->seam().RunCommand(command, lParam); }
  // How many times a message was posted to the frame.
  size_t Posted(uint32_t message) {
    size_t n = 0;
    for (const auto& m : frame.messages()) n += m.message == message;
    return n;
  }
  // Waits for count posts of a message, then hands each to the window
  // thread's handler, as the frame's message loop would.
  void Deliver(uint32_t message, size_t count) {
    ASSERT_TRUE(zarvik::testing::WaitUntil([&] { return Posted(message) >= count; }));
    for (const auto& m : frame.messages())
      if (m.message == message) host_->seam().WindowMessage(m.message, m.wParam, m.lParam);
  }
  // Puts a fake for a feature's contract into the session's windows.
  template <class Contract, class Fake>
  Fake& Use(std::shared_ptr<Fake> fake) {
    return contracts.Provide<Contract>(std::move(fake));
  }

  FakeShell shell;
  WindowContracts contracts{&shell};
  // Whether the features start as the host is built (a test that sets the
  // session's facts first starts them itself).
  bool startFeatures_ = true;
  std::unique_ptr<SessionHost> host_;
};

}  // namespace zarvik::features::testing
