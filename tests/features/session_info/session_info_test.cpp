// Copying the session's information: the text, the command's place and
// when it may run.
#include <gtest/gtest.h>

#include <cctype>

#include "features/support/feature_session.h"
#include "session_info/fake_session_info_windows.h"
#include "session_info/session_info_feature.h"

namespace zarvik::features {
namespace {

using session_info::kCopySessionInfo;

TEST(SessionInfoText, DurationIsHoursMinutesSecondsWithoutWrapping) {
  const struct {
    long long seconds;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},     {59, "00:00:59"}, {61, "00:01:01"},      {3661, "01:01:01"},
      {90000, "25:00:00"}, {-5, "00:00:00"}, {360000, "100:00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(session_info::FormatDuration(std::chrono::seconds(c.seconds)), c.text) << c.seconds;
}

TEST(SessionInfoText, OneFactPerLine) {
  SessionFacts facts;
  facts.desktopName = "DESK-7 (Windows 10)";
  facts.connectionKind = ConnectionKind(343);
  facts.peerAddress1 = "10.1.2.3";
  facts.peerAddress2 = "";
  facts.running = std::chrono::seconds(3725);
  EXPECT_EQ(session_info::SessionInfoText(facts),
            "Desktop: DESK-7 (Windows 10)\n"
            "Connection: NAT Connection(Host ---> Forward Server <--- Viewer)\n"
            "Address 1: 10.1.2.3\n"
            "Address 2: \n"
            "Duration: 01:02:05\n");
}

class SessionInfoTest : public testing::FeatureSessionTest {
 protected:
  SessionInfoTest() { Use<SessionInfoWindows>(windows_); }
  bool Enabled() {
    const Command* c = seam().FindCommand(kCopySessionInfo);
    return c && c->enabled && c->enabled();
  }
  std::shared_ptr<FakeSessionInfoWindows> windows_ = std::make_shared<FakeSessionInfoWindows>();
};

TEST_F(SessionInfoTest, SessionMenuItemWithoutButtonOrPermission) {
  const Command* c = seam().FindCommand(kCopySessionInfo);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->popup, MenuPopup::kSession);
  EXPECT_FALSE(c->button.has_value());
  EXPECT_EQ(c->permissionBit, -1);
  EXPECT_FALSE(c->text.empty());
}

TEST_F(SessionInfoTest, CopiesTheRunningSessionsFactsAndSaysSo) {
  // Not running yet: nothing to copy.
  EXPECT_FALSE(Enabled());
  ASSERT_TRUE(Run(kCopySessionInfo));
  EXPECT_TRUE(shell.clipboard.sets().empty());
  EXPECT_TRUE(windows_->copied.empty());

  session->context().connectionType = 341;
  session->context().peerAddress1 = "192.0.2.10";
  session->context().peerAddress2 = "198.51.100.7";
  session->hostForSetup().desktopName = "FRONT-DESK";
  Start();
  EXPECT_TRUE(Enabled());
  ASSERT_TRUE(Run(kCopySessionInfo));
  const auto sets = shell.clipboard.sets();
  ASSERT_EQ(sets.size(), 1u);
  const std::string facts =
      "Desktop: FRONT-DESK\n"
      "Connection: P2P Connection(Viewer -----> Host)\n"
      "Address 1: 192.0.2.10\n"
      "Address 2: 198.51.100.7\n"
      "Duration: ";
  ASSERT_EQ(sets[0].substr(0, facts.size()), facts) << sets[0];
  // The session has run for a moment: "00:00:0s" and the line's end.
  const std::string duration = sets[0].substr(facts.size());
  ASSERT_EQ(duration.size(), 9u) << duration;
  EXPECT_EQ(duration.substr(0, 7), "00:00:0");
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(duration[7]))) << duration;
  EXPECT_EQ(duration[8], '\n');
  EXPECT_EQ(windows_->copied, sets);
}

}  // namespace
}  // namespace zarvik::features
