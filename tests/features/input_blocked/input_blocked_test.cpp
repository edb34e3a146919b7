// The host blocking and unblocking the technician's input, against loopback
// host streams, with a notice that counts how often it was shown.
#include <gtest/gtest.h>

#include "features/support/feature_session.h"
#include "input_blocked/fake_input_blocked_windows.h"
#include "zarvik/features/fake_session_strip.h"

namespace zarvik::features {
namespace {

using zarvik::testing::WaitUntil;
using Bytes = std::vector<uint8_t>;

class InputBlockedTest : public testing::FeatureSessionTest {
 protected:
  InputBlockedTest() {
    Use<InputBlockedWindows>(windows_);
    Use<SessionStrip>(strip_);
  }
  std::shared_ptr<FakeInputBlockedWindows> windows_ = std::make_shared<FakeInputBlockedWindows>();
  std::shared_ptr<FakeSessionStrip> strip_ = std::make_shared<FakeSessionStrip>();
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

// The strip says it for as long as the block holds, not only until the next
// update draws over the picture's notice.
TEST_F(InputBlockedTest, StripHoldsTheBlockUntilTheHostLiftsIt) {
  using Change = FakeSessionStrip::Change;
  constexpr auto kBlocked = SessionStrip::State::kInputBlocked;
  Start();
  host1.Send(Bytes{14, 1});
  ASSERT_TRUE(WaitUntil([&] { return strip_->Of(kBlocked).size() == 1; }));
  EXPECT_EQ(strip_->Of(kBlocked).back(), (Change{kBlocked, true, "", std::nullopt}));
  host1.Send(Bytes{14, 0});
  ASSERT_TRUE(WaitUntil([&] { return strip_->Of(kBlocked).size() == 2; }));
  EXPECT_EQ(strip_->Of(kBlocked).back(), (Change{kBlocked, false, "", std::nullopt}));
  EXPECT_EQ(windows_->overlays(), 1);
}

}  // namespace
}  // namespace zarvik::features
