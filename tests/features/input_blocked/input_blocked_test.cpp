// The host blocking and unblocking the technician's input, against loopback
// host streams, with a notice that counts how often it was shown.
#include <gtest/gtest.h>

#include "features/support/feature_session.h"
#include "input_blocked/fake_input_blocked_windows.h"

namespace zarvik::features {
namespace {

using zarvik::testing::WaitUntil;
using Bytes = std::vector<uint8_t>;

class InputBlockedTest : public testing::FeatureSessionTest {
 protected:
  InputBlockedTest() { Use<InputBlockedWindows>(windows_); }
  std::shared_ptr<FakeInputBlockedWindows> windows_ = std::make_shared<FakeInputBlockedWindows>();
};

TEST_F(InputBlockedTest, BlockedInputDarkensOnceAndUnblockingAsksForTheScreen) {
  Start();
  host1.Send(Bytes{14, 1});
  ASSERT_TRUE(WaitUntil([&] { return windows_->overlays() == 1; }));
  EXPECT_TRUE(session->state().inputBlocked());
  host1.Send(Bytes{14, 0});
  ExpectUpdateRequest(false);
  EXPECT_FALSE(session->state().inputBlocked());
  EXPECT_EQ(windows_->overlays(), 1);
}

}  // namespace
}  // namespace zarvik::features
