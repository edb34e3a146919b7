/*
 * Drives ViewerApp with scripted sessions that register themselves when made and deregister when
 * destroyed. StartConnection runs a session from the factory and, after an AuthException, tries
 * again with a fresh one, up to three runs. When the connection table becomes empty the app posts
 * a quit to its loop, so the tests read the outcome from the counters in the script,
 * connectionCount and the loop. The bell test looks at the registry instead.
 */
#include "zarvik/app/viewer_app.h"

#include "fake_session.h"
#include "zarvik/testing/isolated_store.h"
#include "zarvik/testing/recording_target.h"

namespace zarvik {
namespace {

using testing::FactoryFor;
using testing::SessionScript;

class ViewerAppTest : public testing::IsolatedStore {
 protected:
  platform::HeadlessEntryLoop loop_;
};

TEST_F(ViewerAppTest, ThreeRefusedPasswordsGiveUpAndEndTheProgram) {
  ViewerApp app({"ZarvikViewer"}, loop_);
  SessionScript script;
  // The run counter lives in the script, not in the session, so the failures span sessions: runs
  // 1, 2 and 3 throw, each on a different one.
  script.authFailures = 3;
  app.StartConnection(FactoryFor(script));
  EXPECT_EQ(script.runs, 3);
  EXPECT_EQ(script.created, 4) << "a fresh session is made for a fourth attempt but not run";
  EXPECT_EQ(script.destroyed, 4);
  EXPECT_EQ(app.connectionCount(), 0u);
  ASSERT_TRUE(loop_.quitPosted());
  EXPECT_EQ(loop_.Run(), 0);
}

TEST_F(ViewerAppTest, PasswordAcceptedAtTheThirdAttemptKeepsTheSession) {
  ViewerApp app({"ZarvikViewer"}, loop_);
  SessionScript script;
  script.authFailures = 2;
  app.StartConnection(FactoryFor(script));
  EXPECT_EQ(script.runs, 3);
  EXPECT_EQ(script.created, 3);
  EXPECT_EQ(script.destroyed, 2);
  EXPECT_EQ(app.connectionCount(), 1u);
  EXPECT_FALSE(loop_.quitPosted());
}

TEST_F(ViewerAppTest, OtherFailuresDestroyTheSessionAndStop) {
  ViewerApp app({"ZarvikViewer"}, loop_);
  SessionScript script;
  // A WarningException is not retried: created stays at 1, where a refused password would have led
  // to a second session.
  script.otherFailure = true;
  app.StartConnection(FactoryFor(script));
  EXPECT_EQ(script.created, 1);
  EXPECT_EQ(script.destroyed, 1);
  EXPECT_TRUE(loop_.quitPosted());
}

TEST_F(ViewerAppTest, OptionsCarryAcrossRetries) {
  ViewerApp app({"ZarvikViewer"}, loop_);
  SessionScript script;
  script.authFailures = 1;
  std::vector<int> zoomSeen;
  int made = 0;
  SessionFactory factory = [&](SessionOwner& a) {
    auto s = std::make_unique<testing::FakeSession>(a, script);
    // Only the first session gets 75. Its run throws before onRunning, so the one value recorded
    // comes from the second session and must have been carried over.
    if (made++ == 0) s->options().zoomMode = 75;
    return s;
  };
  script.onRunning = [&](Session* s) { zoomSeen.push_back(s->options().zoomMode); };
  app.StartConnection(factory);
  EXPECT_EQ(zoomSeen, std::vector<int>{75});
}

TEST_F(ViewerAppTest, TableKeepsUsedSlotsPackedAndQuitsWhenEmpty) {
  ViewerApp app({"ZarvikViewer"}, loop_);
  SessionScript script;
  {
    testing::FakeSession a(app, script), b(app, script), c(app, script);
    EXPECT_EQ(app.connectionCount(), 3u);
    app.DeregisterConnection(&b);
    // Each session deregisters itself when the block ends, so b has to be in the table again; an
    // unknown session would end the loop with code 1 instead of 0.
    app.RegisterConnection(&b);  // back at the end, after c
    EXPECT_EQ(app.connectionCount(), 3u);
    EXPECT_FALSE(loop_.quitPosted());
  }
  EXPECT_EQ(app.connectionCount(), 0u);
  EXPECT_TRUE(loop_.quitPosted());
  EXPECT_EQ(loop_.Run(), 0);
}

TEST_F(ViewerAppTest, FullTableAndUnknownSessionEndTheProgramWithCodeOne) {
  testing::RecordingMessageBoxes boxes;
  testing::ScopedMessageBoxes scoped(&boxes);
  {
    platform::HeadlessEntryLoop loop;
    ViewerApp app({"ZarvikViewer"}, loop);
    // The addresses of these ints serve only as distinct session pointers, so the app must not
    // dereference what it registers here. The extra element is the one that overflows the table.
    std::vector<int> dummies(ViewerApp::kMaxConnections + 1);
    for (size_t i = 0; i < ViewerApp::kMaxConnections; ++i)
      app.RegisterConnection(reinterpret_cast<Session*>(&dummies[i]));
    EXPECT_FALSE(loop.quitPosted());
    app.RegisterConnection(reinterpret_cast<Session*>(&dummies.back()));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "Client list overflow!");
    EXPECT_EQ(boxes.boxes()[0].caption, "QueloWV error");
    EXPECT_EQ(loop.Run(), 1);
  }
  platform::HeadlessEntryLoop loop;
  ViewerApp app({"ZarvikViewer"}, loop);
  int stranger = 0;
  app.DeregisterConnection(reinterpret_cast<Session*>(&stranger));
  EXPECT_EQ(loop.Run(), 1);
}

TEST_F(ViewerAppTest, BellSoundRegistrationKeepsTheUsersChoice) {
  auto& reg = platform::Registry::Get();
  const std::string base = "AppEvents\\Schemes\\Apps\\QueloViewer\\QueloViewerBell";
  // Written before the app exists, since its constructor registers the sound: an existing
  // ".current" must survive while ".default" is still filled in. The empty value name means the
  // key's default value.
  reg.CreateKey(platform::Hive::CurrentUser, base + "\\.current")->SetString("", "custom.wav");
  ViewerApp app({"ZarvikViewer"}, loop_);
  auto current = reg.OpenKey(platform::Hive::CurrentUser, base + "\\.current");
  auto fallback = reg.OpenKey(platform::Hive::CurrentUser, base + "\\.default");
  ASSERT_TRUE(current && fallback);
  EXPECT_EQ(current->QueryString(""), "custom.wav");
  EXPECT_EQ(fallback->QueryString(""), "ding.wav");
  EXPECT_EQ(reg.OpenKey(platform::Hive::CurrentUser, base)->QueryString(""), "Bell");
  EXPECT_EQ(reg.OpenKey(platform::Hive::CurrentUser, "AppEvents\\EventLabels\\QueloViewerBell")
                ->QueryString(""),
            "Bell");
}

}  // namespace
}  // namespace zarvik
