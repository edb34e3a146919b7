// The launcher, driven as its dialog drives it, against loopback host
// streams; the favourites live in the test's own registry store.
#include <gtest/gtest.h>

#include <optional>

#include "features/support/feature_session.h"
#include "launcher/fake_launcher_windows.h"
#include "zarvik/platform/registry.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/testing/recording_target.h"

namespace zarvik::features {
namespace {

using protocol::HeadlessSessionUi;
using protocol::testing::SharedKeyPair;
using testing::TestWindows;
using zarvik::testing::RecordingMessageBoxes;
using zarvik::testing::ScopedMessageBoxes;
using Bytes = std::vector<uint8_t>;

class LauncherTest : public testing::FeatureSessionTest {
 protected:
  LauncherTest() { Use<LauncherWindows>(launcher_); }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& b : boxes_.boxes()) texts.push_back(b.text);
    return texts;
  }

  std::shared_ptr<FakeLauncherWindows> launcher_ = std::make_shared<FakeLauncherWindows>();
  RecordingMessageBoxes boxes_;
  ScopedMessageBoxes boxService_{&boxes_};
};

TEST_F(LauncherTest, FavouriteIsKeptAcrossSessionsAndSentAsItsAddress) {
  Start();
  ASSERT_TRUE(Run(cmd::kFavourites));
  ASSERT_NE(launcher_->events, nullptr);
  LauncherEvents& launcher = *launcher_->events;
  EXPECT_TRUE(launcher.Favourites().empty());
  EXPECT_FALSE(launcher.AddFavourite("", "https://a.example/"));
  EXPECT_FALSE(launcher.AddFavourite("Docs", ""));
  EXPECT_TRUE(launcher.AddFavourite("Docs", "https://docs.example/start"));
  EXPECT_TRUE(launcher.AddFavourite("Mail", "https://mail.example/"));
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{res::LoadString(4102), res::LoadString(4101)}));
  EXPECT_EQ(boxes_.boxes()[0].caption, res::LoadString(1315));
  ASSERT_TRUE(Run(cmd::kFavourites));  // already open: raised, not opened twice
  EXPECT_EQ(launcher_->opened, 1);
  EXPECT_EQ(launcher_->raised, 1);

  // A later session of another viewer process reads the same store.
  platform::Registry::OverrideDefaultFolder(dir.str() + "/registry");
  HeadlessSessionUi otherUi;
  auto otherLauncher = std::make_shared<FakeLauncherWindows>();
  WindowContracts otherContracts;
  otherContracts.Provide<LauncherWindows>(otherLauncher);
  SessionHostConfig config;
  config.keyPair = &SharedKeyPair();
  SessionHost later(config, std::make_unique<TestWindows>(otherUi, otherContracts));
  ASSERT_TRUE(later.seam().RunCommand(cmd::kFavourites, 0));
  ASSERT_NE(otherLauncher->events, nullptr);
  const std::vector<Favourite> kept = otherLauncher->events->Favourites();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].name, "Docs");
  EXPECT_EQ(kept[0].url, "https://docs.example/start");
  EXPECT_EQ(kept[1].name, "Mail");

  // OK on the address tab sends the chosen favourite's address.
  launcher.Confirm(2, 0, kept[0].url);
  Bytes expected(257, 0);
  expected[0] = 14;
  std::copy(kept[0].url.begin(), kept[0].url.end(), expected.begin() + 1);
  EXPECT_EQ(host1.Recv(257), expected);

  EXPECT_FALSE(launcher.DeleteFavourite(std::nullopt));
  EXPECT_EQ(BoxTexts().back(), res::LoadString(4103));
  EXPECT_TRUE(launcher.DeleteFavourite(std::string("Docs")));
  ASSERT_EQ(launcher.Favourites().size(), 1u);
  EXPECT_EQ(launcher.Favourites()[0].name, "Mail");
}

// The host opens the address in its code page.
TEST_F(LauncherTest, TheAddressGoesInTheHostsCodePage) {
  Start();
  session->state().SetHostCodePage(1252);
  ASSERT_TRUE(Run(cmd::kFavourites));
  ASSERT_NE(launcher_->events, nullptr);
  launcher_->events->Confirm(2, -1, "http://caf\u00e9.example/\u20ac");
  Bytes expected(257, 0);
  expected[0] = 14;
  const std::string host = "http://caf\xE9.example/\x80";
  std::copy(host.begin(), host.end(), expected.begin() + 1);
  EXPECT_EQ(host1.Recv(257), expected);
}

// The fixed items of the first two tabs as the host knows them; OK on the
// address tab without an address only says so.
TEST_F(LauncherTest, ItemsOfTheFirstTabsGoAsSubCommands) {
  Start();
  ASSERT_TRUE(Run(cmd::kFavourites));
  ASSERT_NE(launcher_->events, nullptr);
  LauncherEvents& launcher = *launcher_->events;
  launcher.Confirm(2, -1, "");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(4100)});
  struct Case {
    int tab, item;
    bool doubleClick;
    Bytes sent;
  };
  const Case cases[] = {
      {0, 0, false, {18, 0, 36}}, {0, 2, true, {18, 0, 38}},   {0, 3, false, {18, 0, 27}},
      {1, 0, true, {18, 1, 0}},   {1, 12, false, {18, 1, 12}},
  };
  for (const Case& c : cases) {
    if (c.doubleClick) {
      launcher.Activate(c.tab, c.item, "");
    } else {
      launcher.Confirm(c.tab, c.item, "");
    }
    EXPECT_EQ(host1.Recv(3), c.sent) << "tab " << c.tab << " item " << c.item;
  }
  launcher.LauncherClosed();
  ASSERT_TRUE(Run(cmd::kFavourites));
  EXPECT_EQ(launcher_->opened, 2);
}

// The session goes with the dialog open: the dialog is told to close without
// telling the launcher that is gone.
TEST_F(LauncherTest, AnOpenDialogIsForgottenWhenTheSessionGoes) {
  Start();
  ASSERT_TRUE(Run(cmd::kFavourites));
  EXPECT_EQ(launcher_->forgotten, 0);
  DestroySession();
  EXPECT_EQ(launcher_->forgotten, 1);
}

}  // namespace
}  // namespace zarvik::features
