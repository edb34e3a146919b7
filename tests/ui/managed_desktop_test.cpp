// The frame on a managed desktop (a window manager places and decorates it):
// full screen and back, a desktop larger than the screen, a host that changes
// its resolution.  The frame, title bar included, stays inside the screen's
// work area and comes back from full screen exactly as it was.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include "session_fixture.h"
#include "test_display.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/testing/child_program.h"

namespace zarvik::ui {
namespace {

using testing::AnswerNextModal;
using testing::ClickBox;
using testing::Spin;
using testing::SpinUntil;

std::string Text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
         "x" + std::to_string(r.height());
}

class ManagedDesktopTest : public testing::SessionFixture {
 protected:
  QRect WorkArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }
  QWidget* frame() { return windows()->frame(); }
  // The frame once the window manager has decorated and placed it.
  bool Decorated() {
    return frame()->isVisible() && frame()->frameGeometry() != frame()->geometry();
  }
  void ToggleFullScreen() {
    AnswerNextModal([](QWidget* w) { return ClickBox(w, QMessageBox::Ok); });
    session->ui().FrameWindow()->Post(platform::WM_COMMAND, cmd::kFullScreen, 0);
  }
  // For a failure: whether the manager runs and took the frame (its parent
  // window is the manager's frame, not the root).
  std::string ManagerState() {
    const std::string id = std::to_string(frame()->winId());
    return zarvik::testing::CommandOutput(
        "xprop -root _NET_SUPPORTING_WM_CHECK 2>&1; "
        "xwininfo -tree -id " +
        id +
        " 2>&1 | grep -E 'Root window|Parent window'; "
        "xprop -id " +
        id + " WM_STATE _NET_FRAME_EXTENTS 2>&1");
  }
  // The frame keeps the same geometry for a while: the manager is done.
  bool Settled() {
    QRect before = frame()->frameGeometry();
    for (int i = 0; i < 5; ++i) {
      Spin(60);
      if (frame()->frameGeometry() != before) return false;
    }
    return true;
  }
};

TEST_F(ManagedDesktopTest, LeavingFullScreenPutsTheFrameBackAsItWas) {
  Start(testing::Desktop(800, 600));
  ASSERT_TRUE(SpinUntil([&] { return Decorated(); })) << "the window manager did not take it:\n"
                                                      << ManagerState();
  frame()->move(frame()->pos() + QPoint(60, 40));
  ASSERT_TRUE(SpinUntil([&] { return Settled(); }));
  const QRect before = frame()->frameGeometry();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ToggleFullScreen();
    ASSERT_TRUE(SpinUntil([&] { return frame()->isFullScreen(); }));
    ASSERT_TRUE(SpinUntil([&] { return Settled(); }));
    ToggleFullScreen();
    ASSERT_TRUE(SpinUntil([&] { return !frame()->isFullScreen() && Decorated() && Settled(); }));
    EXPECT_EQ(Text(frame()->frameGeometry()), Text(before));
  }
}

// A host larger than the screen, and a host that grows: the frame, its
// title bar included, lies inside the work area.
TEST_F(ManagedDesktopTest, TheFrameStaysInsideTheWorkAreaForLargeAndResizedDesktops) {
  Start(testing::Desktop(2560, 1440));
  ASSERT_TRUE(SpinUntil([&] { return Decorated() && Settled(); }));
  EXPECT_TRUE(WorkArea().contains(frame()->frameGeometry()))
      << Text(frame()->frameGeometry()) << " in " << Text(WorkArea());
  EXPECT_EQ(host->Command("resize 1024x768"), "ok");
  ASSERT_TRUE(SpinUntil([&] { return conn().state().desktopWidth() == 1024; }));
  ASSERT_TRUE(SpinUntil([&] { return Settled(); }));
  EXPECT_EQ(host->Command("resize 2560x1600"), "ok");
  ASSERT_TRUE(SpinUntil([&] { return conn().state().desktopWidth() == 2560; }));
  ASSERT_TRUE(SpinUntil([&] { return Settled(); }));
  EXPECT_TRUE(WorkArea().contains(frame()->frameGeometry()))
      << Text(frame()->frameGeometry()) << " in " << Text(WorkArea());
}

}  // namespace
}  // namespace zarvik::ui
