// What other programs on the desktop ask of the session's frame with a
// numbered message, against loopback host streams: the messages for the
// host, hiding, showing and restoring the frame, closing, and the session
// restore.
#include <gtest/gtest.h>

#include <chrono>

#include "features/support/feature_session.h"
#include "frame_control/fake_frame_control_windows.h"
#include "zarvik/platform/messages.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {
namespace {

using Bytes = std::vector<uint8_t>;

class FrameControlTest : public testing::FeatureSessionTest {
 protected:
  FrameControlTest() { Use<FrameControlWindows>(windows_); }
  void HostBuilt() override {
    // As the relay dialogue leaves it, after the features are built.
    host_->connection().context().commandLine.relayCode = "RC-123";
  }
  void Message(uint32_t m, uintptr_t w = 0) {
    ASSERT_TRUE(seam().WindowMessage(m, w, 0).has_value()) << "message " << m;
  }

  std::shared_ptr<FakeFrameControlWindows> windows_ = std::make_shared<FakeFrameControlWindows>();
};

TEST_F(FrameControlTest, FrameMessagesFromOtherProgramsSendWhatTheyShould) {
  Start();
  struct Case {
    uint32_t message;
    uintptr_t w;
    Bytes expected;
  } cases[] = {
      {msg::kRelayCode28, 0, protocol::BuildRelayCode(protocol::kRelayCodeAnswer1126, "RC-123")},
      {msg::kRelayCode21, 0, protocol::BuildRelayCode(protocol::kRelayCodeAnswer1127, "RC-123")},
      {msg::kConsoleValue, 0x0A0B0C0D, Bytes{41, 1, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D}},
      {msg::kHideFrame, 0, Bytes{23, 1}},
      {msg::kShowFrame, 0, Bytes{23, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Message(c.message, c.w);
    EXPECT_EQ(host1.Recv(c.expected.size()), c.expected);
    if (c.message == msg::kHideFrame) {
      EXPECT_FALSE(shell.frameShown);
    } else if (c.message == msg::kShowFrame) {
      EXPECT_TRUE(shell.frameShown);
    }
  }
  // Restore: the frame comes back, the cursor reset, then "not hidden".
  Message(msg::kRestoreFrame);
  EXPECT_EQ(shell.frameRestores, 1);
  EXPECT_EQ(host1.Recv(129), protocol::BuildCursorReset());
  // Leaving dormant mode asks for an update first.
  EXPECT_EQ(host1.Recv(10)[0], protocol::kFramebufferUpdateRequest);
  EXPECT_EQ(host1.Recv(2), (Bytes{23, 0}));
  // Close requests: the user's kind (asks first) and the forced kind.
  Message(msg::kCloseAsked);
  Message(msg::kForceClose);
  auto closes = frame.messages();
  std::vector<uintptr_t> reasons;
  for (const auto& m : closes)
    if (m.message == platform::WM_CLOSE) reasons.push_back(m.wParam);
  EXPECT_EQ(reasons, (std::vector<uintptr_t>{0, 2}));
}

TEST_F(FrameControlTest, HostsBefore34AreNotToldOfHiding) {
  Start();
  session->hostForSetup().minor = 3;
  Message(msg::kHideFrame);
  Message(msg::kRelayCode21);  // the next thing the host reads
  EXPECT_EQ(host1.Recv(1), Bytes{protocol::kRelayCodeAnswer1127});
}

TEST_F(FrameControlTest, RestoreStopsTheStreamsWithoutClosingAndShowsTheOverlay) {
  Start();
  Message(msg::kSessionRestore);
  EXPECT_TRUE(session->state().sessionRestore());
  EXPECT_EQ(windows_->restoreOverlays, 1);
  EXPECT_EQ(view.timers().count(timer::kKeepAlive), 0u);
  // Both streams end; the readers fail on them but ask for no close.
  uint8_t byte = 0;
  EXPECT_FALSE(host1.sock.RecvExact(&byte, 1, true));
  EXPECT_FALSE(host2.sock.RecvExact(&byte, 1, true));
  EXPECT_FALSE(frame.WaitFor(platform::WM_CLOSE, std::chrono::milliseconds(500)));
  // A second restore message changes nothing.
  Message(msg::kSessionRestore);
  EXPECT_EQ(windows_->restoreOverlays, 1);
}

}  // namespace
}  // namespace zarvik::features
