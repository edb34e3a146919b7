// The link's figures on the session strip, against loopback host streams.
#include "link_state/link_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "features/support/feature_session.h"
#include "zarvik/features/fake_session_strip.h"

namespace zarvik::features {
namespace {

using namespace std::chrono_literals;
using zarvik::testing::WaitUntil;
using Bytes = std::vector<uint8_t>;

TEST(LinkTextTest, TimeAndRate) {
  const struct {
    std::optional<std::chrono::microseconds> roundTrip;
    double rate;
    const char* text;
  } cases[] = {
      {23400us, 12.4, "23 ms, 12 updates/s"}, {9999us, 0.6, "9.9 ms, 1 updates/s"},
      {420us, 30, "0.4 ms, 30 updates/s"},    {0us, 0, "0.0 ms, 0 updates/s"},
      {std::nullopt, 2.5, "3 updates/s"},     {1500000us, -1, "1500 ms, 0 updates/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(LinkText(c.roundTrip, c.rate), c.text);
}

// "<digits>[.<digit>] ms, <digits> updates/s".
bool LinkShaped(const std::string& text) {
  const size_t ms = text.find(" ms, ");
  const std::string tail = " updates/s";
  if (ms == std::string::npos || text.size() < tail.size() ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  auto digits = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(c); });
  };
  std::string time = text.substr(0, ms);
  if (const size_t dot = time.find('.'); dot != std::string::npos) {
    if (time.size() != dot + 2 || !digits(time.substr(dot + 1))) return false;
    time.resize(dot);
  }
  return digits(time) && digits(text.substr(ms + 5, text.size() - tail.size() - ms - 5));
}

class LinkStateTest : public testing::FeatureSessionTest {
 protected:
  LinkStateTest() { Use<SessionStrip>(strip_); }
  std::shared_ptr<FakeSessionStrip> strip_ = std::make_shared<FakeSessionStrip>();
};

// On the strip from the start, then every second with the updates the
// host sent in it and the loopback link's time.
TEST_F(LinkStateTest, StripShowsTheRoundTripAndTheUpdatesPerSecond) {
  constexpr auto kLink = SessionStrip::State::kLink;
  Start();
  ASSERT_TRUE(WaitUntil([&] { return !strip_->Of(kLink).empty(); }));
  auto busy = [&] {
    for (const auto& c : strip_->Of(kLink))
      if (c.on && c.text.find(", 0 updates/s") == std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(WaitUntil(
      [&] {
        host2.Send(Bytes{0, 0, 0, 0});  // an update without rectangles
        return busy();
      },
      10s));
  for (const auto& c : strip_->Of(kLink)) {
    EXPECT_TRUE(c.on);
    EXPECT_TRUE(LinkShaped(c.text)) << c.text;
  }
}

}  // namespace
}  // namespace zarvik::features
