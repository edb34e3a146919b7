// The frame's menu and toolbar follow the session's permission bits and
// flags.
#include "zarvik/ui/frame_window.h"

#include <gtest/gtest.h>

#include <QActionGroup>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPushButton>

#include "host_record.h"
#include "test_display.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/transport/rsa_key_pair.h"
#include "zarvik/ui/about_dialog.h"
#include "zarvik/ui/scroll_window.h"

namespace zarvik::ui {
namespace {

class FrameWindowTest : public ::testing::Test {
 protected:
  void Build(uint32_t permissions, uint16_t features, bool controlOff) {
    protocol::ClientConnection::Config config;
    config.keyPair = &testing::SharedKeyPair();
    conn = std::make_unique<protocol::ClientConnection>(config);
    conn->hostForSetup().major = 3;
    conn->hostForSetup().minor = 8;
    auto& cl = conn->context().commandLine;
    cl.permissionMask = permissions;
    cl.featureFlags = features;
    cl.controlOff = controlOff;
    seam = std::make_unique<features::FeatureSeam>(conn->control());
    // A feature of the Tools pop-up with a toolbar button of its own.
    features::Command chat;
    chat.id = cmd::kChat;
    chat.popup = features::MenuPopup::kTools;
    chat.menuOrder = 4;
    chat.text = "&Chat...";
    chat.permissionBit = 4;
    features::ToolbarButton b;
    b.image = 14;
    b.order = 310;
    b.tooltip = 1335;
    b.permissionBit = 4;
    chat.button = b;
    chat.run = [this](intptr_t lParam) { chatRuns.push_back(lParam); };
    seam->AddCommand(std::move(chat));
    windows = std::make_unique<SessionWindows>(*conn, *seam, frameTarget, viewTarget,
                                               SessionWindowsHooks{});
    windows->Build();
  }
  void TearDown() override {
    windows.reset();
    seam.reset();
    conn.reset();
  }

  zarvik::testing::ScratchDir dir;
  zarvik::testing::ScopedEnv dataDir{"ZARVIK_DATA_DIR", dir.str() + "/"};
  zarvik::testing::ScopedEnv registry{"ZARVIK_REGISTRY", dir.str() + "/registry"};
  GuiGate gate;
  WindowTarget frameTarget{gate}, viewTarget{gate};
  std::unique_ptr<protocol::ClientConnection> conn;
  std::unique_ptr<features::FeatureSeam> seam;
  std::unique_ptr<SessionWindows> windows;
  std::vector<intptr_t> chatRuns;
};

TEST_F(FrameWindowTest, ToolbarHasTheButtonsOfThePermittedGroupsWithTheirStyles) {
  ZARVIK_REQUIRE_DISPLAY();
  Build((1u << 0) | (1u << 4), 0x20, false);
  // Always there.
  for (int id : {cmd::kInputControl, cmd::kRefresh, cmd::kZoomFit, cmd::kChat})
    EXPECT_NE(windows->toolbarButton(id), nullptr) << id;
  // Bit 1 clear: its button is left out.
  EXPECT_EQ(windows->toolbarButton(cmd::kFeatureBit), nullptr);
  // The pick buttons form one exclusive group.
  QAction* whole = windows->toolbarButton(cmd::kWholeScreen);
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(whole->actionGroup(), nullptr);
  EXPECT_TRUE(whole->actionGroup()->isExclusive());
  EXPECT_EQ(whole->actionGroup(), windows->toolbarButton(cmd::kRectPick)->actionGroup());
  EXPECT_TRUE(windows->toolbarButton(cmd::kInputControl)->isCheckable());
  EXPECT_FALSE(windows->toolbarButton(cmd::kRefresh)->isCheckable());
  // Control is on: its button is checked.
  EXPECT_TRUE(windows->toolbarButton(cmd::kInputControl)->isChecked());
  // Monitor buttons exist but stay hidden with one remote monitor.
  EXPECT_FALSE(windows->toolbarButton(cmd::kMonitor0)->isVisible());
  EXPECT_EQ(windows->toolbarButton(cmd::kRefresh)->toolTip().toStdString(), res::LoadString(1333));
  EXPECT_EQ(windows->toolbarButton(cmd::kInputControl)->toolTip().toStdString(),
            res::LoadString(1352));
  EXPECT_EQ(windows->toolbarButton(cmd::kChat)->toolTip().toStdString(), res::LoadString(1335));
  // Buttons in their order, a separator between groups: the feature's button
  // stands in the refresh group, right after refresh.
  std::vector<int> order;
  for (QAction* a : windows->toolbar()->actions())
    order.push_back(a->isSeparator() ? 0 : a->data().toInt());
  const std::vector<int> want = {cmd::kInputControl,
                                 0,
                                 cmd::kWholeScreen,
                                 cmd::kPointPick,
                                 cmd::kRectPick,
                                 0,
                                 cmd::kRefresh,
                                 cmd::kChat,
                                 0,
                                 cmd::kMonitor0,
                                 cmd::kMonitor0 + 1,
                                 cmd::kNextMonitor,
                                 cmd::kZoomFit};
  EXPECT_EQ(order, want);
}

TEST_F(FrameWindowTest, MenuFollowsPermissionsAndTheControlFlag) {
  ZARVIK_REQUIRE_DISPLAY();
  Build(1u << 5, 0x40, true);
  windows->UpdateMenus();
  // Pop-ups without a declared command are left out: Session, View,
  // Control, Tools (the test feature's and the frame's application sharing)
  // and Help.
  EXPECT_EQ(windows->frame()->menuBar()->actions().size(), 5);
  EXPECT_FALSE(windows->action(cmd::kChat)->isEnabled());  // bit 4 clear
  EXPECT_EQ(windows->toolbarButton(cmd::kChat), nullptr);
  EXPECT_TRUE(windows->action(cmd::kWholeScreen)->isEnabled());
  EXPECT_FALSE(windows->action(cmd::kPointPick)->isEnabled());   // bit 0
  EXPECT_FALSE(windows->action(cmd::kFeatureBit)->isEnabled());  // bit 1
  EXPECT_FALSE(windows->action(cmd::kCtrlEsc)->isEnabled());
  EXPECT_FALSE(windows->action(cmd::kCtrlAltDel)->isEnabled());
  EXPECT_TRUE(windows->action(cmd::kZoom100)->isChecked());
  // Feature bit 6 locks the input-control toggle.
  windows->Command(cmd::kInputControl, 0);
  EXPECT_TRUE(conn->state().controlOff());
  conn->context().commandLine.featureFlags = 0;
  windows->Command(cmd::kInputControl, 0);
  EXPECT_FALSE(conn->state().controlOff());
  EXPECT_TRUE(windows->toolbarButton(cmd::kInputControl)->isChecked());
  windows->UpdateMenus();
  EXPECT_TRUE(windows->action(cmd::kCtrlEsc)->isEnabled());
  EXPECT_TRUE(windows->action(cmd::kInputControl)->isChecked());
}

TEST_F(FrameWindowTest, CommandsGoToWhoeverDeclaredThem) {
  ZARVIK_REQUIRE_DISPLAY();
  Build(0xFFFFFFFF, 0x20, false);
  windows->Command(cmd::kChat, 7);
  EXPECT_EQ(chatRuns, (std::vector<intptr_t>{7}));
  // A number nobody declared does nothing.
  windows->Command(cmd::kProgressPercent, 0);
  EXPECT_EQ(conn->options().zoomMode, 100);
  // The pick modes belong to the view's input handling.
  windows->Command(cmd::kPointPick, 0);
  EXPECT_EQ(chatRuns.size(), 1u);
}

// With both bars shown, the square between them is window background, while
// the rest of the scroll area stays black around the view.
TEST(ScrollWindowTest, TheCornerBetweenTheBarsWearsTheWindowBackground) {
  ZARVIK_REQUIRE_DISPLAY();
  ScrollWindow scroll({}, nullptr);
  scroll.resize(300, 200);
  scroll.SetBars(true, true);
  const int e = scroll.barExtent();
  QImage shot = scroll.grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(300 - e / 2, 200 - e / 2)),
            QGuiApplication::palette().color(QPalette::Window));
  EXPECT_EQ(QColor(shot.pixel(100, 100)), QColor(Qt::black));
  // One bar alone leaves no corner: the bar runs to the edge.
  scroll.SetBars(true, false);
  shot = scroll.grab().toImage();
  EXPECT_NE(QColor(shot.pixel(300 - e / 2, 200 - e / 2)), QColor(Qt::black));
  EXPECT_FALSE(scroll.findChild<QWidget*>("scrollCorner")->isVisibleTo(&scroll));
}

// The About box only informs: its one button is OK, and it ends the box.
TEST(AboutDialogTest, HasOnlyAnOkButton) {
  ZARVIK_REQUIRE_DISPLAY();
  AboutDialog about(nullptr);
  auto* box = about.findChild<QDialogButtonBox*>();
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->buttons().size(), 1);
  QPushButton* ok = box->button(QDialogButtonBox::Ok);
  ASSERT_NE(ok, nullptr);
  about.show();
  ok->click();
  EXPECT_EQ(about.result(), QDialog::Accepted);
  EXPECT_FALSE(about.isVisible());
}

}  // namespace
}  // namespace zarvik::ui
