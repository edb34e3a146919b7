// The frame's menu and toolbar follow the session's permission bits and
// flags.
#include "zarvik/ui/frame_window.h"

#include <gtest/gtest.h>

#include <QActionGroup>
#include <QMenuBar>

#include "test_display.h"
#include "zarvik/session/resources.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/transport/rsa_key_pair.h"
#include "zarvik/ui/frame_commands.h"

namespace zarvik::ui {
namespace {

class FrameWindowTest : public ::testing::Test {
 protected:
  void Build(uint32_t permissions, uint16_t features, bool controlOff) {
    static const transport::RsaKeyPair pair = transport::RsaKeyPair::Generate().value();
    protocol::ClientConnection::Config config;
    config.keyPair = &pair;
    conn = std::make_unique<protocol::ClientConnection>(config);
    conn->serverMajor = 3;
    conn->serverMinor = 8;
    auto& cl = conn->context().commandLine;
    cl.permissionMask = permissions;
    cl.featureFlags = features;
    cl.controlOff = controlOff;
    windows =
        std::make_unique<SessionWindows>(*conn, frameTarget, viewTarget, SessionWindowsHooks{});
    windows->Build();
  }
  void TearDown() override {
    windows.reset();
    conn.reset();
  }

  zarvik::testing::ScratchDir dir;
  zarvik::testing::ScopedEnv dataDir{"ZARVIK_DATA_DIR", dir.str() + "/"};
  zarvik::testing::ScopedEnv registry{"ZARVIK_REGISTRY", dir.str() + "/registry"};
  GuiGate gate;
  WindowTarget frameTarget{gate}, viewTarget{gate};
  std::unique_ptr<protocol::ClientConnection> conn;
  std::unique_ptr<SessionWindows> windows;
};

TEST_F(FrameWindowTest, ToolbarHasTheButtonsOfThePermittedGroupsWithTheirStyles) {
  ZARVIK_REQUIRE_DISPLAY();
  Build((1u << 0) | (1u << 12), 0x20, false);
  // Always there.
  for (int id : {1655, 1622, 1624, 1631}) EXPECT_NE(windows->toolbarButton(id), nullptr) << id;
  // Bits 1-10 clear: their buttons are left out.
  for (int id : {1623, 1637, 1656, 1650, 1657, 1660, 1659, 1649, 1658, 1638, 1641})
    EXPECT_EQ(windows->toolbarButton(id), nullptr) << id;
  // The pick buttons form one exclusive group; recording has a check button.
  QAction* whole = windows->toolbarButton(1634);
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(whole->actionGroup(), nullptr);
  EXPECT_TRUE(whole->actionGroup()->isExclusive());
  EXPECT_EQ(whole->actionGroup(), windows->toolbarButton(1636)->actionGroup());
  EXPECT_TRUE(windows->toolbarButton(1651)->isCheckable());
  EXPECT_FALSE(windows->toolbarButton(1652)->isCheckable());
  // Control is on: its button is checked.
  EXPECT_TRUE(windows->toolbarButton(1655)->isChecked());
  // Monitor buttons exist but stay hidden with one remote monitor.
  EXPECT_FALSE(windows->toolbarButton(1857)->isVisible());
  EXPECT_EQ(windows->toolbarButton(1622)->toolTip().toStdString(), res::LoadString(1333));
  EXPECT_EQ(windows->toolbarButton(1655)->toolTip().toStdString(), res::LoadString(1352));
  EXPECT_FALSE(windows->toolbarButton(1622)->toolTip().isEmpty());
}

TEST_F(FrameWindowTest, MenuFollowsPermissionsAndTheControlFlag) {
  ZARVIK_REQUIRE_DISPLAY();
  Build(1u << 4, 0x40, true);
  windows->UpdateMenus();
  EXPECT_EQ(windows->action(1693), nullptr);  // bit 18 clear: not in the menu
  EXPECT_EQ(windows->action(1687), nullptr);  // bit 13 clear: no audio/video pop-up
  EXPECT_EQ(windows->frame()->menuBar()->actions().size(), 6);
  EXPECT_TRUE(windows->action(1650)->isEnabled());   // bit 4
  EXPECT_FALSE(windows->action(1657)->isEnabled());  // bit 5
  EXPECT_TRUE(windows->action(1634)->isEnabled());
  EXPECT_FALSE(windows->action(1635)->isEnabled());  // bit 0
  EXPECT_FALSE(windows->action(cmd::kCtrlEsc)->isEnabled());
  EXPECT_FALSE(windows->action(cmd::kCtrlAltDel)->isEnabled());
  EXPECT_TRUE(windows->action(cmd::kZoom100)->isChecked());
  // Feature bit 6 locks the input-control toggle.
  windows->Command(cmd::kInputControl, 0);
  EXPECT_TRUE(conn->context().commandLine.controlOff);
  conn->context().commandLine.featureFlags = 0;
  windows->Command(cmd::kInputControl, 0);
  EXPECT_FALSE(conn->context().commandLine.controlOff);
  EXPECT_TRUE(windows->toolbarButton(1655)->isChecked());
  windows->UpdateMenus();
  EXPECT_TRUE(windows->action(cmd::kCtrlEsc)->isEnabled());
}

TEST_F(FrameWindowTest, LaterFeaturesGoToTheirHookOnly) {
  ZARVIK_REQUIRE_DISPLAY();
  Build(0xFFFFFFFF, 0x20, false);
  std::vector<int> routed;
  SessionWindowsHooks hooks;
  hooks.featureCommand = [&](int id, intptr_t) { routed.push_back(id); };
  windows = std::make_unique<SessionWindows>(*conn, frameTarget, viewTarget, hooks);
  windows->Build();
  for (int id : {1618, 1650, 1651, 1638, 1635}) windows->Command(id, 0);
  // The pick modes belong to the view's input handling, not to a hook.
  EXPECT_EQ(routed, (std::vector<int>{1618, 1650, 1651, 1638}));
  EXPECT_EQ(conn->options().zoomMode, 100);
}

}  // namespace
}  // namespace zarvik::ui
