// Full screen on two local monitors, the sliding title bar, the remote
// monitors' menu, and the frame's commands as their menu items send them:
// whole sessions through the relay simulator to the host simulator, the
// viewer's windows on an X server of two monitors.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "host_record.h"
#include "session_fixture.h"
#include "test_display.h"
#include "two_monitor_display.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/common/format.h"
#include "zarvik/hostsim/host_simulator.h"
#include "zarvik/relaysim/relay_server.h"
#include "zarvik/session/language.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/ui/about_dialog.h"
#include "zarvik/ui/gui_queue.h"
#include "zarvik/ui/qt_entry_loop.h"
#include "zarvik/ui/qt_session.h"
#include "zarvik/ui/title_bar.h"

namespace zarvik::ui {
namespace {

using namespace platform;
using testing::AnswerNextModal;
using testing::ClickBox;
using testing::Hex;
using testing::Monitor;
using testing::Records;
using testing::SharedKeyPair;
using testing::Spin;
using testing::SpinUntil;
using Bytes = std::vector<uint8_t>;

// The control messages a command caused: the incremental update requests
// that follow every update are the host's pace, not the command's.
std::vector<Bytes> Caused(std::vector<Bytes> all, size_t from) {
  std::vector<Bytes> out;
  for (size_t i = from; i < all.size(); ++i)
    if (!(all[i].size() == 10 && all[i][0] == 3 && all[i][1] == 1)) out.push_back(all[i]);
  return out;
}

// A picture for a person to look at, in ZARVIK_SCREENS or else in the test
// output's screenshots folder.
QString ScreenshotPath(const char* name) {
  const char* env = std::getenv("ZARVIK_SCREENS");
  const std::string folder = env && *env ? env : "screenshots";
  std::filesystem::create_directories(folder);
  return QString("%1/%2.png").arg(QString::fromStdString(folder), name);
}
void SaveScreenshot(QWidget* w, const char* name) { w->grab().save(ScreenshotPath(name)); }

void PointerTo(const QPoint& p) {
  ASSERT_EQ(std::system(StringPrintf("xdotool mousemove %d %d", p.x(), p.y()).c_str()), 0);
}

class FullScreenTest : public testing::SessionFixture {
 protected:
  void Start(int width, int height) { SessionFixture::Start(testing::Desktop(width, height)); }

  std::vector<Bytes> Control() { return Records(recordPath, 'C'); }

  // The control messages `act` made the viewer send: at least `count`.
  std::vector<Bytes> SentBy(const std::function<void()>& act, size_t count) {
    const size_t before = Control().size();
    act();
    SpinUntil([&] { return Caused(Control(), before).size() >= count; }, 5000);
    Spin(150);
    return Caused(Control(), before);
  }

  void Post(uint32_t message, int id, intptr_t lParam = 0) {
    session->ui().FrameWindow()->Post(message, uintptr_t(id), lParam);
  }

  // Enters full screen through the command, accepting its notice.
  void EnterFullScreen() {
    std::string notice;
    AnswerNextModal([&notice](QWidget* w) { return ClickBox(w, QMessageBox::Ok, &notice); });
    Post(WM_COMMAND, cmd::kFullScreen);
    ASSERT_TRUE(SpinUntil(
        [&] { return conn().options().fullScreen && windows()->frame()->isFullScreen(); }));
    EXPECT_EQ(notice, res::LoadString(1321));
  }

  // Puts the frame on a monitor (no window manager here: it goes where it
  // is put).
  void MoveFrameTo(const QRect& monitor) {
    windows()->frame()->move(monitor.topLeft() + QPoint(40, 40));
    ASSERT_TRUE(SpinUntil([&] { return windows()->FrameMonitor() == monitor; }));
  }

  TitleBar* bar() { return windows()->titleBar(); }
};

// On each monitor the desktop is as large as that monitor allows with its
// shape kept, the frame covers it without menu and toolbar, and the title bar waits at its top;
// leaving brings the window back as it was.
TEST_F(FullScreenTest, FillsTheMonitorThatHoldsTheFrame) {
  Start(1280, 1024);
  struct Case {
    const char* monitor;
    bool scaling;
    int numX, denX, numY, denY;
    int visibleWidth;
  };
  const Case cases[] = {{"LEFT", true, 135, 128, 135, 128, 1350},
                        {"RIGHT", false, 1, 1, 1, 1, 1280}};
  const WId frameWindow = windows()->frame()->winId();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.monitor);
    const QRect monitor = Monitor(c.monitor);
    ASSERT_FALSE(monitor.isEmpty());
    MoveFrameTo(monitor);
    EnterFullScreen();
    const ViewerOptions& o = conn().options();
    EXPECT_EQ(o.scaling, c.scaling);
    EXPECT_EQ(std::vector<int>({o.scaleNumX, o.scaleDenX, o.scaleNumY, o.scaleDenY}),
              std::vector<int>({c.numX, c.denX, c.numY, c.denY}));
    ASSERT_TRUE(SpinUntil([&] { return windows()->frame()->geometry() == monitor; }))
        << "frame at " << windows()->frame()->geometry().x() << ","
        << windows()->frame()->geometry().y();
    EXPECT_FALSE(windows()->frame()->menuBar()->isVisible());
    EXPECT_FALSE(windows()->toolbar()->isVisible());
    ASSERT_TRUE(SpinUntil([&] {
      const ViewGeometry& g = windows()->geometry();
      return g.visibleWidth == c.visibleWidth && g.visibleHeight == monitor.height();
    }));
    EXPECT_FALSE(windows()->scrollWindow()->horizontalBar()->isVisible());
    ASSERT_TRUE(bar()->isVisible());
    EXPECT_EQ(bar()->x(), monitor.left() + monitor.width() / 2 - 350);
    // The desktop's name, then what the session strip says.
    EXPECT_TRUE(bar()->text().startsWith(QString("UI-DESK  \u00b7  Link ")))
        << bar()->text().toStdString();

    Post(WM_COMMAND, cmd::kFullScreen);
    ASSERT_TRUE(SpinUntil([&] {
      return !o.fullScreen && !windows()->frame()->isFullScreen() &&
             windows()->frame()->menuBar()->isVisible() && windows()->toolbar()->isVisible();
    }));
    // Back at 100 %, unscaled.
    EXPECT_EQ(o.zoomMode, 100);
    EXPECT_FALSE(o.scaling);
    ASSERT_TRUE(SpinUntil([&] { return !bar()->isVisible(); }));
  }
  // Other programs keep addressing the same window.
  EXPECT_EQ(windows()->frame()->winId(), frameWindow);
}

// A desktop of another shape than the monitor keeps it: one scale, the
// picture centred between black borders, and a click on its corner reaches
// the host's (0, 0).  Stretched, it fills the monitor.
TEST_F(FullScreenTest, KeepsTheDesktopShapeBetweenBordersUnlessStretched) {
  Start(1280, 800);
  const QRect monitor = Monitor("LEFT");
  MoveFrameTo(monitor);
  EnterFullScreen();
  const ViewerOptions& o = conn().options();
  EXPECT_EQ(std::vector<int>({o.scaleNumX, o.scaleDenX, o.scaleNumY, o.scaleDenY}),
            std::vector<int>({27, 20, 27, 20}));
  ASSERT_TRUE(SpinUntil([&] { return windows()->view()->geometry() == QRect(96, 0, 1728, 1080); }))
      << windows()->view()->geometry().x() << "," << windows()->view()->geometry().width();
  WaitForQuietScreen();
  const QImage shown = windows()->scrollWindow()->grab().toImage();
  SaveScreenshot(windows()->scrollWindow(), "full_screen_kept_shape");
  for (int y : {0, 540, 1079})
    for (int x : {0, 95, 1824, 1919}) {
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      EXPECT_EQ(shown.pixel(x, y) & 0xFFFFFF, 0u);
    }
  const QImage picture = windows()->view()->grab().toImage();
  EXPECT_EQ(shown.copy(96, 0, 1728, 1080), picture.convertToFormat(shown.format()));

  windows()->frame()->activateWindow();
  windows()->view()->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(SpinUntil([&] { return windows()->view()->hasFocus(); }));
  // The pointer goes on the update stream.
  auto pointerSent = [&] {
    std::vector<Bytes> out;
    for (Bytes& m : Records(recordPath, 'U'))
      if (!m.empty() && m[0] == 5) out.push_back(std::move(m));
    return out;
  };
  const size_t before = pointerSent().size();
  // The picture's bottom-left corner (its top-left one opens the popup).
  const QPoint corner = windows()->view()->mapToGlobal(QPoint(0, 1079));
  ASSERT_EQ(corner, QPoint(monitor.left() + 96, monitor.top() + 1079));
  ASSERT_EQ(
      std::system(StringPrintf("xdotool mousemove %d %d click 1", corner.x(), corner.y()).c_str()),
      0);
  ASSERT_TRUE(SpinUntil([&] { return pointerSent().size() >= before + 2; }, 5000));
  const std::vector<Bytes> sent = pointerSent();
  // Remote (0, 799): the bottom-left corner of the host's desktop, pressed
  // and released.
  EXPECT_EQ(sent.back(), (Bytes{5, 0, 0, 0, 0x03, 0x1F})) << Hex(sent);
  EXPECT_EQ(sent[sent.size() - 2], (Bytes{5, 1, 0, 0, 0x03, 0x1F})) << Hex(sent);

  // The popup opens at the screen's corner, which is border, and not at the
  // picture's.
  QMenu* popup = windows()->fullScreenMenu();
  PointerTo(windows()->view()->mapToGlobal(QPoint(10, 5)));
  ASSERT_TRUE(SpinUntil([&] { return pointerSent().size() > sent.size(); }));
  EXPECT_FALSE(popup->isVisible());
  PointerTo(monitor.topLeft() + QPoint(10, 5));
  EXPECT_TRUE(SpinUntil([&] { return popup->isVisible(); }));
  popup->hide();

  Post(WM_COMMAND, cmd::kFullScreen);
  ASSERT_TRUE(SpinUntil([&] { return !o.fullScreen && !windows()->frame()->isFullScreen(); }));
  conn().options().fullScreenStretch = true;
  EnterFullScreen();
  EXPECT_EQ(std::vector<int>({o.scaleNumX, o.scaleDenX, o.scaleNumY, o.scaleDenY}),
            std::vector<int>({3, 2, 27, 20}));
  EXPECT_TRUE(SpinUntil([&] { return windows()->view()->geometry() == QRect(0, 0, 1920, 1080); }));
}

// The notice offers not to come again: ticked once, the choice is stored
// and the next entry shows no box.
TEST_F(FullScreenTest, TheNoticeTickedOffDoesNotComeAgain) {
  Start(1280, 1024);
  MoveFrameTo(Monitor("RIGHT"));
  std::string notice;
  bool offered = false;
  AnswerNextModal([&](QWidget* w) {
    auto* again = w->findChild<QCheckBox*>("dontShowAgain");
    offered = again != nullptr && !again->isChecked() && !again->text().isEmpty();
    if (again) again->setChecked(true);
    return ClickBox(w, QMessageBox::Ok, &notice);
  });
  Post(WM_COMMAND, cmd::kFullScreen);
  ASSERT_TRUE(SpinUntil([&] { return conn().options().fullScreen && !notice.empty(); }));
  EXPECT_EQ(notice, res::LoadString(1321));
  EXPECT_TRUE(offered);
  EXPECT_TRUE(conn().options().fullScreenNoticeOff);
  EXPECT_TRUE(ViewerOptions().fullScreenNoticeOff) << "not stored";
  Post(WM_COMMAND, cmd::kFullScreen);
  ASSERT_TRUE(SpinUntil([&] { return !conn().options().fullScreen; }));

  // Should a box come after all, it is counted and answered.
  auto boxes = std::make_shared<int>(0);
  auto live = std::make_shared<bool>(true);
  AnswerNextModal([boxes, live](QWidget* w) {
    if (!*live) return true;
    ++*boxes;
    return ClickBox(w, QMessageBox::Ok);
  });
  Post(WM_COMMAND, cmd::kFullScreen);
  ASSERT_TRUE(
      SpinUntil([&] { return conn().options().fullScreen && windows()->frame()->isFullScreen(); }));
  EXPECT_EQ(*boxes, 0);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  *live = false;
}

// The bar slides down when full screen starts, up again a second after the
// pointer left it, down when the pointer touches its last row; its picture
// is the bar's own; the pin keeps it; Maximize ends full screen and the zoom
// of before (75 %) comes back through its own command.
TEST_F(FullScreenTest, TitleBarSlidesHidesAndItsMaximizeRestoresTheZoom) {
  Start(1280, 1024);
  const QRect monitor = Monitor("LEFT");
  MoveFrameTo(monitor);
  Post(WM_COMMAND, cmd::kZoom75);
  ASSERT_TRUE(SpinUntil([&] { return conn().options().zoomMode == 75; }));
  WaitForQuietScreen();
  PointerTo(monitor.center());

  EnterFullScreen();
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar()->y() == monitor.top(); }, 3000))
      << "slid down to " << bar()->y();
  // Painted rows: grey (1280 - 64k) / 20 + 32k / 20, the line at the bottom.
  const QImage picture = bar()->grab().toImage();
  for (int k = 2; k < 17; ++k)
    EXPECT_EQ(qGray(picture.pixel(100, k)), (1280 - 64 * k) / 20 + 32 * k / 20) << "row " << k;
  EXPECT_EQ(picture.pixel(100, 19) & 0xFFFFFF, 0x646464u);
  EXPECT_EQ(bar()->mask(), QRegion(QPolygon({{0, 0}, {10, 20}, {690, 20}, {700, 0}})));
  SaveScreenshot(bar(), "title_bar");
  // The whole monitor: the picture in full screen with the bar over it.
  QGuiApplication::primaryScreen()
      ->grabWindow(0, monitor.x(), monitor.y(), monitor.width(), monitor.height())
      .save(ScreenshotPath("full_screen_with_bar"));

  // The pointer is away from it: up again after about a second.
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar()->y() == monitor.top() - 19; }, 5000));
  EXPECT_TRUE(bar()->isVisible()) << "one row stays on the screen";
  // The pointer touches that row.
  PointerTo(QPoint(bar()->x() + 350, monitor.top()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar()->y() == monitor.top(); }, 3000));

  QTest::mouseClick(bar()->button(TitleBar::kPin), Qt::LeftButton);
  EXPECT_FALSE(bar()->autoHide());
  EXPECT_EQ(bar()->button(TitleBar::kPin)->picture(), 1215);
  QTest::mouseClick(bar()->button(TitleBar::kPin), Qt::LeftButton);
  EXPECT_TRUE(bar()->autoHide());
  EXPECT_EQ(bar()->button(TitleBar::kPin)->picture(), 1216);

  const size_t before = Control().size();
  QTest::mouseClick(bar()->button(TitleBar::kMaximize), Qt::LeftButton);
  ASSERT_TRUE(SpinUntil([&] { return !conn().options().fullScreen; }));
  const ViewerOptions& o = conn().options();
  EXPECT_TRUE(SpinUntil([&] { return o.zoomMode == 75 && o.scaleNumX == 3 && o.scaleDenX == 4; }));
  EXPECT_TRUE(windows()->action(cmd::kZoom75)->isChecked());
  // 1620's own message: view level 2.
  EXPECT_TRUE(SpinUntil([&] {
    auto c = Caused(Control(), before);
    return std::find(c.begin(), c.end(), Bytes{24, 2}) != c.end();
  })) << Hex(Caused(Control(), before));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !bar()->isVisible(); }, 3000));
}

// Beside its window buttons the bar holds the main tools: each explains
// itself, is enabled as its menu item is, and runs the item's own command
// through the frame; the quality button opens the view levels.
// Under a Korean locale each tool of the full-screen bar explains itself in
// Korean, the quality menu's items too.
TEST_F(FullScreenTest, KoreanLocaleGivesTheBarsToolsKoreanTips) {
  zarvik::testing::ScopedEnv language("LANGUAGE", "ko_KR.UTF-8");
  ASSERT_EQ(RereadUiLanguage(), UiLanguage::kKorean);
  InstallQtTranslations();
  Start(1280, 1024);
  ASSERT_EQ(host->Command("monitors 2"), "ok");
  ASSERT_TRUE(SpinUntil([&] { return windows()->monitorMenu() != nullptr; }));
  MoveFrameTo(Monitor("RIGHT"));
  EnterFullScreen();
  auto hangul = [](const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3; });
  };
  int tools = 0;
  for (TitleBarButton* b : bar()->findChildren<TitleBarButton*>()) {
    if (!b->isVisibleTo(bar()) || b->toolTip().isEmpty()) continue;
    ++tools;
    EXPECT_TRUE(hangul(b->toolTip())) << b->toolTip().toStdString();
  }
  EXPECT_GE(tools, 5);
  for (QMenu* menu : windows()->frame()->findChildren<QMenu*>()) {
    for (QAction* a : menu->actions()) {
      if (a->isSeparator() || a->text().isEmpty()) continue;
      EXPECT_TRUE(hangul(a->text()) || a->text().contains(QRegularExpression("^[&\\d\\s]+$")))
          << a->text().toStdString();
    }
  }
  for (const std::string& key : UntranslatedSoFar()) ADD_FAILURE() << "no Korean text for " << key;
  session.reset();
  if (hostThread.joinable()) hostThread.join();
}

TEST_F(FullScreenTest, TitleBarToolsRunTheirMenuItemsCommands) {
  Start(1280, 1024);
  ASSERT_EQ(host->Command("monitors 2"), "ok");
  ASSERT_TRUE(SpinUntil([&] { return windows()->monitorMenu() != nullptr; }));
  MoveFrameTo(Monitor("RIGHT"));
  EnterFullScreen();
  std::vector<int> ran;
  windows()->SetCommandObserver([&ran](int id) { ran.push_back(id); });
  // Whatever window a command opens is closed again.
  auto closeDialogs = std::make_shared<bool>(true);
  std::function<void()> arm = [&, closeDialogs] {
    AnswerNextModal([closeDialogs](QWidget* w) {
      if (*closeDialogs) w->close();
      return true;
    });
  };
  const struct {
    int id;
    std::string tip;
  } rows[] = {
      {cmd::kCtrlAltDel, "Send Ctrl+Alt+Del"},
      {cmd::kChat, res::LoadString(1335)},
      {cmd::kSendFiles, "Send files"},
      {cmd::kNextMonitor, res::LoadString(1866)},
      {cmd::kFullScreen, QString::fromStdString(res::LoadString(1317)).remove('&').toStdString()},
  };
  windows()->UpdateMenus();
  int clicked = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    TitleBarButton* b = bar()->button(r.id);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->isVisible());
    EXPECT_EQ(b->toolTip().toStdString(), r.tip);
    QAction* item = windows()->action(r.id);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(b->isEnabled(), item->isEnabled());
    if (!b->isEnabled()) continue;
    ran.clear();
    arm();
    QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return !ran.empty(); }));
    // Leaving full screen brings back the zoom of before by its own command.
    EXPECT_EQ(ran.front(), r.id);
    ++clicked;
  }
  EXPECT_GE(clicked, 4) << "too few tools allowed to try";
  *closeDialogs = false;
  ASSERT_TRUE(SpinUntil([&] { return !conn().options().fullScreen; })) << "Leave did not";

  EnterFullScreen();
  TitleBarButton* quality = bar()->button(TitleBar::kQuality);
  ASSERT_NE(quality, nullptr);
  EXPECT_FALSE(quality->toolTip().isEmpty());
  QTest::mouseClick(quality, Qt::LeftButton);
  QMenu* levels = windows()->fullScreenQualityMenu();
  ASSERT_TRUE(SpinUntil([&] { return levels->isVisible(); }));
  std::vector<int> ids;
  for (QAction* a : levels->actions()) ids.push_back(a->data().toInt());
  EXPECT_EQ(ids, (std::vector<int>{cmd::kViewLevel1, cmd::kViewLevel2, cmd::kViewLevel3}));
  const size_t before = Control().size();
  ran.clear();
  levels->actions().front()->trigger();
  EXPECT_TRUE(SpinUntil([&] {
    auto c = Caused(Control(), before);
    return std::find(c.begin(), c.end(), Bytes{24, 1}) != c.end();
  })) << Hex(Caused(Control(), before));
  EXPECT_EQ(ran, std::vector<int>{cmd::kViewLevel1});
  levels->hide();
  windows()->SetCommandObserver(nullptr);
}

// In full screen at 100 % a desktop larger than the monitor scrolls while
// the pointer rests against the left edge, and the top-left corner opens the
// popup menu.
TEST_F(FullScreenTest, PointerAtTheEdgeScrollsAndTheCornerOpensThePopup) {
  Start(2560, 2048);
  const QRect monitor = Monitor("RIGHT");
  MoveFrameTo(monitor);
  EnterFullScreen();
  EXPECT_EQ(conn().options().scaleNumX, 1);
  EXPECT_EQ(conn().options().scaleDenX, 2);
  Post(WM_COMMAND, cmd::kZoom100);
  ASSERT_TRUE(SpinUntil([&] { return windows()->geometry().scaledWidth == 2560; }));
  EXPECT_TRUE(conn().options().fullScreen);
  ASSERT_TRUE(windows()->ScrollViewBy(100, 0));
  windows()->frame()->activateWindow();
  windows()->view()->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(SpinUntil([&] { return windows()->view()->hasFocus(); }));

  PointerTo(windows()->view()->mapToGlobal(QPoint(2, 500)));
  EXPECT_TRUE(SpinUntil([&] { return windows()->geometry().scrollX == 0; }, 5000))
      << "stopped at " << windows()->geometry().scrollX;

  PointerTo(windows()->view()->mapToGlobal(QPoint(10, 5)));
  QMenu* popup = windows()->fullScreenMenu();
  ASSERT_TRUE(SpinUntil([&] { return popup->isVisible(); }));
  EXPECT_EQ(popup->pos(), windows()->view()->mapToGlobal(QPoint(20, 20)));
  std::vector<std::pair<int, std::string>> items;
  for (QAction* a : popup->actions())
    if (!a->isSeparator()) items.emplace_back(a->data().toInt(), a->text().toStdString());
  EXPECT_EQ(items, (std::vector<std::pair<int, std::string>>{
                       {cmd::kFeatureBit, res::LoadString(1316)},
                       {cmd::kFullScreen, res::LoadString(1317)},
                       {cmd::kCloseSession, res::LoadString(1318)}}));
  popup->hide();

  // A new desktop size while full screen: the mode is applied again without
  // the notice, and the bar comes down again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar()->y() == monitor.top() - 19; }, 5000));
  ASSERT_EQ(host->Command("desksize 1280x1024"), "ok");
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar()->y() == monitor.top(); }, 5000));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(conn().options().fullScreen);
  EXPECT_EQ(windows()->frame()->geometry(), monitor);
  EXPECT_EQ(windows()->geometry().scaledWidth, 1280);
}

// The host key (Right Ctrl) with F enters and leaves full screen, with M
// opens the full-screen popup: a way out that needs no pointer.
TEST_F(FullScreenTest, HostKeyWithFEntersAndLeavesAndWithMOpensThePopup) {
  Start(320, 200);
  MoveFrameTo(Monitor("RIGHT"));
  auto focusView = [&] {
    windows()->frame()->activateWindow();
    windows()->view()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(SpinUntil([&] { return windows()->view()->hasFocus(); }));
  };
  auto hostKeyWith = [](const char* key) {
    ASSERT_EQ(
        std::system(StringPrintf("xdotool keydown Control_R key %s keyup Control_R", key).c_str()),
        0);
  };
  focusView();
  std::string notice;
  AnswerNextModal([&notice](QWidget* w) { return ClickBox(w, QMessageBox::Ok, &notice); });
  hostKeyWith("f");
  ASSERT_TRUE(
      SpinUntil([&] { return conn().options().fullScreen && windows()->frame()->isFullScreen(); }));
  EXPECT_EQ(notice, res::LoadString(1321));

  focusView();
  hostKeyWith("m");
  QMenu* popup = windows()->fullScreenMenu();
  ASSERT_TRUE(SpinUntil([&] { return popup->isVisible(); }));
  popup->hide();

  focusView();
  hostKeyWith("f");
  EXPECT_TRUE(SpinUntil(
      [&] { return !conn().options().fullScreen && !windows()->frame()->isFullScreen(); }));
}

// The popup's feature-bit item (1623) is greyed without permission bit 1,
// as its menu item is; leaving full screen and closing stay available.
class FullScreenPopupTest : public FullScreenTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FullScreenPopupTest, FeatureBitItemFollowsPermissionBit1) {
  const bool permitted = GetParam();
  argv[4] = permitted ? "4294967295" : "4294967293";  // all bits, or all but bit 1
  Start(320, 200);
  MoveFrameTo(Monitor("RIGHT"));
  EnterFullScreen();
  // As the pointer in the view's top-left corner opens it.
  windows()->OpenFullScreenMenu();
  QMenu* popup = windows()->fullScreenMenu();
  ASSERT_TRUE(SpinUntil([&] { return popup->isVisible(); }));
  std::map<int, bool> enabled;
  for (QAction* a : popup->actions())
    if (!a->isSeparator()) enabled[a->data().toInt()] = a->isEnabled();
  EXPECT_EQ(enabled, (std::map<int, bool>{{cmd::kFeatureBit, permitted},
                                          {cmd::kFullScreen, true},
                                          {cmd::kCloseSession, true}}));
  popup->hide();
}

INSTANTIATE_TEST_SUITE_P(PermissionBit1, FullScreenPopupTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "Set" : "Clear");
                         });

// Three remote monitors: the menu gets one item per monitor, the toolbar one
// monitor button, and the choice goes to the host; two monitors later, the
// monitor area gives way to the whole screen.
TEST_F(FullScreenTest, RemoteMonitorsRebuildTheMenuAndTheChoiceGoesToTheHost) {
  Start(320, 200);
  ASSERT_EQ(host->Command("monitors 3"), "ok");
  ASSERT_TRUE(SpinUntil([&] { return windows()->monitorMenu() != nullptr; }));
  QMenu* menu = windows()->monitorMenu();
  EXPECT_EQ(windows()->frame()->menuBar()->actions().at(1)->menu(), menu);
  EXPECT_NE(windows()->action(cmd::kMonitor0 + 2), nullptr);
  EXPECT_EQ(windows()->action(cmd::kMonitor0 + 3), nullptr);
  EXPECT_EQ(windows()->action(cmd::kNextMonitor)->text().toStdString(), res::LoadString(1864));
  EXPECT_FALSE(windows()->action(cmd::kAllMonitors)->isEnabled());
  auto shownButtons = [&] {
    std::vector<int> shown;
    for (int id : {cmd::kMonitor0, cmd::kMonitor0 + 1, cmd::kNextMonitor})
      if (windows()->toolbarButton(id)->isVisible()) shown.push_back(id);
    return shown;
  };
  EXPECT_EQ(shownButtons(), std::vector<int>{cmd::kMonitor0});
  // The one button shown names the monitor on the screen, whichever choice a
  // click makes; its picture changes with it.
  auto shownButton = [&] { return windows()->toolbarButton(shownButtons().at(0)); };
  auto picture = [](QAction* a) { return a->icon().pixmap(20, 20).toImage(); };
  const struct {
    int command;
    const char* text;
    const char* status;
  } choices[] = {
      {cmd::kMonitor0 + 1, "Monitor 2", "Showing monitor 2; click for the next monitor"},
      {cmd::kMonitor0 + 2, "Monitor 3", "Showing monitor 3; click for monitor 1"},
      {cmd::kMonitor0, "Monitor 1", "Showing monitor 1; click for monitor 2"},
      {cmd::kAllMonitors, "All monitors", "Showing all monitors; click for monitor 1"},
  };
  EXPECT_EQ(shownButton()->text(), "All monitors");
  QImage before = picture(shownButton());
  const size_t beforeChoices = Control().size();
  for (const auto& c : choices) {
    SCOPED_TRACE(c.text);
    windows()->Command(c.command, 0);
    EXPECT_EQ(shownButton()->text(), c.text);
    EXPECT_EQ(shownButton()->statusTip(), c.status);
    EXPECT_EQ(shownButton()->toolTip().toStdString(), res::LoadString(1866));
    const QImage now = picture(shownButton());
    EXPECT_NE(now, before) << "the picture did not change";
    before = now;
  }
  // Each choice went to the host: they are all there before the next count.
  ASSERT_TRUE(SpinUntil([&] { return Caused(Control(), beforeChoices).size() >= 4; }));

  EXPECT_EQ(SentBy([&] { windows()->action(cmd::kMonitor0 + 1)->trigger(); }, 1),
            (std::vector<Bytes>{{12, 3, 1, 0, 0, 0, 0, 0, 0, 0}}));
  windows()->UpdateMenus();
  EXPECT_TRUE(windows()->action(cmd::kMonitor0 + 1)->isChecked());
  EXPECT_FALSE(windows()->action(cmd::kMonitor0)->isChecked());
  EXPECT_EQ(windows()->action(cmd::kNextMonitor)->text().toStdString(), res::LoadString(1863));
  EXPECT_TRUE(windows()->action(cmd::kAllMonitors)->isEnabled());
  EXPECT_EQ(shownButtons(), std::vector<int>{cmd::kNextMonitor});

  // The monitor chosen is not the whole screen: a new count takes it back.
  std::vector<Bytes> sent = SentBy([&] { ASSERT_EQ(host->Command("monitors 2"), "ok"); }, 1);
  EXPECT_EQ(sent, (std::vector<Bytes>{{12, 0, 0, 0, 0, 0, 0, 0, 0, 0}})) << Hex(sent);
  EXPECT_NE(windows()->action(cmd::kMonitor0 + 1), nullptr);
  EXPECT_EQ(windows()->action(cmd::kMonitor0 + 2), nullptr);
  EXPECT_EQ(shownButtons(), std::vector<int>{cmd::kMonitor0});
}

// Whatever runs a view command, menu item or toolbar button, the menu's check
// marks and the toolbar's check buttons say the same thing afterwards.
TEST_F(FullScreenTest, MenuChecksAndToolbarChecksAgreeAfterEachViewCommand) {
  Start(320, 200);
  // Ids with a check mark in the menu and a check button on the toolbar.
  std::vector<int> both;
  for (QAction* b : windows()->toolbar()->actions()) {
    const int id = b->data().toInt();
    QAction* item = windows()->action(id);
    if (b->isCheckable() && item && item->isCheckable()) both.push_back(id);
  }
  ASSERT_NE(std::find(both.begin(), both.end(), cmd::kZoomFit), both.end())
      << "the toolbar does not show the fitted view";
  const struct {
    int id;
    bool byToolbar;
    bool fitted;
  } steps[] = {
      {cmd::kZoomFit, false, true},      {cmd::kZoom50, false, false},
      {cmd::kZoomFit, true, true},       {cmd::kZoomFit, true, true},  // already fitted
      {cmd::kZoom75, false, false},      {cmd::kWholeScreen, true, false},
      {cmd::kPointPick, true, false},    {cmd::kZoom100, false, false},
      {cmd::kInputControl, true, false}, {cmd::kInputControl, false, false},
      {cmd::kZoomFit, true, true},       {cmd::kRectPick, false, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(::testing::Message() << s.id << (s.byToolbar ? " toolbar" : " menu"));
    QAction* trigger = s.byToolbar ? windows()->toolbarButton(s.id) : windows()->action(s.id);
    ASSERT_NE(trigger, nullptr);
    trigger->trigger();
    // The command is posted to the frame: it has run once work queued after
    // it runs.
    bool delivered = false;
    PostToGui([&delivered] { delivered = true; });
    ASSERT_TRUE(SpinUntil([&] { return delivered; }));
    windows()->UpdateMenus();
    EXPECT_EQ(windows()->action(cmd::kZoomFit)->isChecked(), s.fitted);
    for (int id : both)
      EXPECT_EQ(windows()->toolbarButton(id)->isChecked(), windows()->action(id)->isChecked())
          << "command " << id;
  }
}

// Every toolbar button explains itself by its tool tip and status tip, and so
// do the menu items whose names alone tell a technician nothing.
TEST_F(FullScreenTest, ToolbarButtonsAndTerseMenuItemsHaveTips) {
  Start(320, 200);
  ASSERT_EQ(host->Command("monitors 2"), "ok");
  ASSERT_TRUE(SpinUntil([&] { return windows()->monitorMenu() != nullptr; }));
  int buttons = 0;
  for (QAction* b : windows()->toolbar()->actions()) {
    if (b->isSeparator()) continue;
    ++buttons;
    SCOPED_TRACE(b->data().toInt());
    EXPECT_FALSE(b->toolTip().trimmed().isEmpty());
    EXPECT_FALSE(b->statusTip().trimmed().isEmpty());
  }
  EXPECT_GE(buttons, 20);
  for (int id : {cmd::kFeatureBit, cmd::kViewLevel1, cmd::kViewLevel2, cmd::kViewLevel3}) {
    SCOPED_TRACE(id);
    QAction* item = windows()->action(id);
    ASSERT_NE(item, nullptr);
    // A tip of its own, not the item's name again.
    const QString name = item->text().remove('&');
    EXPECT_NE(item->toolTip(), name);
    EXPECT_GT(item->toolTip().size(), name.size() + 10) << item->toolTip().toStdString();
    EXPECT_EQ(item->statusTip(), item->toolTip());
    ASSERT_FALSE(item->associatedObjects().isEmpty());
    bool shownInAMenu = false;
    for (QObject* o : item->associatedObjects())
      if (auto* m = qobject_cast<QMenu*>(o)) shownInAMenu = m->toolTipsVisible();
    EXPECT_TRUE(shownInAMenu) << "the menu does not show its items' tips";
  }
}

// Every command of the frame's tables whose action is a message to the host,
// run by its menu item, and the system menu's minimise and restore.
TEST_F(FullScreenTest, EachCommandSendsWhatItsMenuItemStandsFor) {
  Start(320, 200);
  ASSERT_EQ(host->Command("monitors 3"), "ok");
  ASSERT_TRUE(SpinUntil([&] { return windows()->monitorMenu() != nullptr; }));
  const Bytes fullUpdate{3, 0, 0, 0, 0, 0, 0x01, 0x40, 0x00, 0xC8};
  auto level = [](uint8_t l) { return Bytes{24, l}; };
  struct Row {
    int id;
    std::vector<Bytes> want;
  };
  const Row rows[] = {
      {cmd::kRefresh, {fullUpdate}},
      // featureFlags 48: bit 7 clear.
      {cmd::kFeatureBit, {{7, 0}}},
      {cmd::kZoom50, {level(2), fullUpdate}},
      {cmd::kZoom75, {level(2), fullUpdate}},
      {cmd::kZoom100, {level(2), fullUpdate}},
      {cmd::kZoomFit, {level(2), fullUpdate}},
      {cmd::kViewLevel1, {level(1), fullUpdate}},
      {cmd::kViewLevel3, {level(3), fullUpdate}},
      {cmd::kViewLevel2, {level(2), fullUpdate}},
      {cmd::kMonitor0 + 2, {{12, 3, 2, 0, 0, 0, 0, 0, 0, 0}}},
      // "Next" tells the host all monitors, whatever index comes next.
      {cmd::kNextMonitor, {{12, 3, 0xFF, 0, 0, 0, 0, 0, 0, 0}}},
      {cmd::kAllMonitors, {{12, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
      {cmd::kWholeScreen, {{12, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
      {cmd::kPointerTrace, {}},
      {cmd::kPointerTrace, {{34, 2, 0, 0, 0, 0, 0, 0}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    QAction* item = windows()->action(r.id);
    ASSERT_NE(item, nullptr);
    windows()->UpdateMenus();
    ASSERT_TRUE(item->isEnabled());
    const std::vector<Bytes> got = SentBy([&] { item->trigger(); }, r.want.size());
    EXPECT_EQ(got, r.want) << Hex(got);
  }
  // The fit command does nothing while already fitting (the height of
  // several monitors).
  ASSERT_EQ(conn().options().zoomMode, -1);
  EXPECT_EQ(SentBy([&] { windows()->action(cmd::kZoomFit)->trigger(); }, 0), std::vector<Bytes>{});

  // Minimise and restore from the system menu (or the title bar's Minimize).
  EXPECT_EQ(SentBy([&] { Post(WM_SYSCOMMAND, int(SC_MINIMIZE)); }, 1),
            (std::vector<Bytes>{{23, 1}}));
  EXPECT_TRUE(conn().state().dormant());
  EXPECT_TRUE(windows()->frame()->isMinimized());
  EXPECT_EQ(SentBy([&] { Post(WM_SYSCOMMAND, int(SC_RESTORE)); }, 1),
            (std::vector<Bytes>{{23, 0}}));
  EXPECT_FALSE(conn().state().dormant());
  EXPECT_FALSE(windows()->frame()->isMinimized());

  // The toolbar buttons' tool tips.
  const std::pair<int, int> tips[] = {
      {cmd::kRefresh, 1333},      {cmd::kFeatureBit, 1331},    {cmd::kOptions, 1332},
      {cmd::kZoomFit, 1865},      {cmd::kWholeScreen, 1327},   {cmd::kPointPick, 1328},
      {cmd::kRectPick, 1329},     {cmd::kReconnect, 1330},     {cmd::kChat, 1335},
      {cmd::kInputControl, 1352}, {cmd::kSendText, 1334},      {cmd::kConnectionInfo, 1336},
      {cmd::kFavourites, 1339},   {cmd::kScreenCapture, 1337}, {cmd::kProcesses, 1353},
      {cmd::kNextMonitor, 1866},  {cmd::kMonitor0, 1866},      {cmd::kMonitor0 + 1, 1866}};
  for (auto [id, text] : tips) {
    QAction* b = windows()->toolbarButton(id);
    ASSERT_NE(b, nullptr) << id;
    EXPECT_EQ(b->toolTip().toStdString(), res::LoadString(text)) << id;
  }

  // Close asks, then says goodbye to the host.
  AnswerNextModal([](QWidget* w) { return ClickBox(w, QMessageBox::Ok); });
  windows()->action(cmd::kCloseSession)->trigger();
  ASSERT_TRUE(SpinUntil([&] { return ended; }));
  hostThread.join();
  EXPECT_EQ(Control().back(), Bytes{37});
}

// The help commands open their documents with the desktop's opener, the
// information box is modal and centred, and application sharing starts the
// sibling program with the session's relay code and the frame's window, or
// says why it cannot.
TEST_F(FullScreenTest, HelpAboutAndApplicationSharing) {
  zarvik::testing::ScratchDir bin;
  auto script = [&](const char* name) {
    const std::string path = bin.str() + "/" + name;
    zarvik::testing::WriteFile(
        path, "#!/bin/sh\necho \"$@\" >> \"" + bin.str() + "/" + name + ".args\"\n");
    ::chmod(path.c_str(), 0755);
  };
  script("xdg-open");
  zarvik::testing::ScopedEnv path("PATH", bin.str() + ":/usr/bin:/bin");
  Start(320, 200);
  auto args = [&](const char* name) {
    return zarvik::testing::ReadFile(bin.str() + "/" + name + ".args");
  };

  windows()->action(cmd::kManual)->trigger();
  EXPECT_TRUE(SpinUntil([&] { return args("xdg-open") == res::LoadString(1322) + "\n"; }))
      << args("xdg-open");
  windows()->action(cmd::kWebHelp)->trigger();
  EXPECT_TRUE(SpinUntil([&] {
    return args("xdg-open") == res::LoadString(1322) + "\n" + res::LoadString(1323) + "\n";
  })) << args("xdg-open");

  bool aboutSeen = false;
  AnswerNextModal([&](QWidget* w) {
    auto* about = qobject_cast<AboutDialog*>(w);
    if (!about || !about->isVisible()) return false;
    aboutSeen = true;
    SaveScreenshot(about, "about_dialog");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_LE((about->geometry().center() - screen.center()).manhattanLength(), 2);
    auto* buttons = about->findChild<QDialogButtonBox*>();
    EXPECT_NE(buttons->button(QDialogButtonBox::Ok), nullptr);
    QTest::keyClick(about, Qt::Key_Escape);
    return true;
  });
  windows()->action(cmd::kAbout)->trigger();
  ASSERT_TRUE(SpinUntil([&] { return aboutSeen && !QApplication::activeModalWidget(); }));

  // Not installed: the items and the button are greyed and say why.
  const std::string why = "Not available: ZarvikASServer.exe is not installed beside the viewer.";
  const std::string tip = res::LoadString(1338);
  auto sharing = [&] {
    return std::vector<QAction*>{windows()->action(cmd::kAppSharing),
                                 windows()->action(cmd::kAppSharingView),
                                 windows()->toolbarButton(cmd::kAppSharingView)};
  };
  windows()->UpdateMenus();
  for (QAction* a : sharing()) {
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    EXPECT_EQ(a->statusTip().toStdString(), why);
  }
  EXPECT_EQ(windows()->toolbarButton(cmd::kAppSharingView)->toolTip().toStdString(),
            tip + "\n" + why);
  // A command that still comes (another program's, or the program gone
  // after the menu opened): a box says so, and the window stays.
  std::string box;
  AnswerNextModal([&box](QWidget* w) { return ClickBox(w, QMessageBox::Ok, &box); });
  Post(WM_COMMAND, cmd::kAppSharing);
  ASSERT_TRUE(SpinUntil([&] { return !box.empty(); }));
  EXPECT_NE(box.find("ZarvikASServer.exe is not installed"), std::string::npos) << box;
  EXPECT_FALSE(windows()->frame()->isMinimized());

  script("ZarvikASServer");
  windows()->UpdateMenus();  // the menu opens
  for (QAction* a : sharing()) EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
  EXPECT_TRUE(windows()->action(cmd::kAppSharing)->statusTip().isEmpty());
  EXPECT_EQ(windows()->toolbarButton(cmd::kAppSharingView)->statusTip().toStdString(), tip);
  EXPECT_EQ(windows()->toolbarButton(cmd::kAppSharingView)->toolTip().toStdString(), tip);
  const std::string frame = std::to_string(uint64_t(windows()->frame()->winId()));
  const std::string relayCode = conn().context().commandLine.relayCode;
  ASSERT_FALSE(relayCode.empty());
  windows()->action(cmd::kAppSharingView)->trigger();
  EXPECT_TRUE(SpinUntil([&] {
    return args("ZarvikASServer") == relayCode + " " + frame + " VIEWONLY\n";
  })) << args("ZarvikASServer");
  EXPECT_TRUE(windows()->frame()->isMinimized());
  windows()->frame()->showNormal();
  windows()->action(cmd::kAppSharing)->trigger();
  EXPECT_TRUE(SpinUntil([&] {
    return args("ZarvikASServer") ==
           relayCode + " " + frame + " VIEWONLY\n" + relayCode + " " + frame + "\n";
  })) << args("ZarvikASServer");
}

}  // namespace
}  // namespace zarvik::ui
