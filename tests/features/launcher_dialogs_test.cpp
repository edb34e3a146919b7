// The input-blocked overlay against loopback host streams.
#include <gtest/gtest.h>

#include "features/support/feature_session.h"

namespace zarvik::features {
namespace {

using zarvik::testing::WaitUntil;
using Bytes = std::vector<uint8_t>;

class LauncherDialogsTest : public testing::FeatureSessionTest {
 protected:
  LauncherDialogsTest() { oldWindows_ = &windows_; }
  HeadlessFeatureWindows windows_;
};

TEST_F(LauncherDialogsTest, BlockedInputDarkensOnceAndUnblockingAsksForTheScreen) {
  Start();
  host1.Send(Bytes{14, 1});
  ASSERT_TRUE(WaitUntil([&] { return windows_.blockedOverlays() == 1; }));
  EXPECT_TRUE(session->state().inputBlocked());
  host1.Send(Bytes{14, 0});
  ExpectUpdateRequest(false);
  EXPECT_FALSE(session->state().inputBlocked());
  EXPECT_EQ(windows_.blockedOverlays(), 1);
}

}  // namespace
}  // namespace zarvik::features
