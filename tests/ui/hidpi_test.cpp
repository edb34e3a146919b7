// The view on a screen scaled to 200 %: the desktop is drawn in the screen's
// own pixels.  At 100 % each remote pixel is one pixel of the screen (not a
// blurred 2 x 2 block) and the frame is as large on the screen as the
// desktop, not twice that; other zooms are filtered at the screen's
// resolution; the pointer reaches the host in remote coordinates.
#include <gtest/gtest.h>

#include <QScreen>
#include <cstring>
#include <filesystem>

#include "session_fixture.h"
#include "test_display.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/ui/view_scaler.h"

namespace zarvik::ui {
namespace {

using testing::Desktop;
using testing::FramebufferImage;
using testing::SpinUntil;
using Bytes = std::vector<uint8_t>;

class HiDpiTest : public testing::SessionFixture {
 protected:
  // The view as the screen shows it: one image pixel per device pixel.
  QImage Shown() {
    return windows()->view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  void Save(const char* name) {
    std::filesystem::create_directories("screenshots");
    windows()->frame()->grab().save(QString("screenshots/%1.png").arg(name));
  }
};

TEST_F(HiDpiTest, OneRemotePixelOnEachDevicePixelAt100Percent) {
  Start(Desktop(320, 200));
  WaitForQuietScreen();
  EXPECT_EQ(conn().options().zoomMode, 100);
  const ViewGeometry& g = windows()->geometry();
  // 160 x 100 window pixels are 320 x 200 pixels of the screen.
  EXPECT_EQ(g.visibleWidth, 160);
  EXPECT_EQ(g.visibleHeight, 100);
  EXPECT_EQ(windows()->view()->devicePixelRatioF(), 2.0);
  EXPECT_FALSE(conn().options().scaling) << "100 % is no scaling of remote to screen pixels";
  QImage shown;
  const bool same = SpinUntil([&] {
    shown = Shown();
    return shown == FramebufferImage(conn().framebuffer());
  });
  EXPECT_EQ(shown.size(), QSize(320, 200));
  EXPECT_TRUE(same) << "the screen's pixels are not the framebuffer's";
  // The frame holds the desktop once, not a desktop twice as large.
  EXPECT_LT(windows()->frame()->width(), 320);
  Save("hidpi_100");
}

TEST_F(HiDpiTest, ZoomedViewsAreFilteredAtDeviceResolution) {
  Start(Desktop(320, 200));
  WaitForQuietScreen();
  const struct {
    int command, numerator, denominator;
    int windowWidth;
  } cases[] = {
      {cmd::kZoom50, 1, 2, 80},
      {cmd::kZoom75, 3, 4, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    session->ui().FrameWindow()->Post(platform::WM_COMMAND, uintptr_t(c.command), 0);
    ASSERT_TRUE(SpinUntil([&] { return windows()->geometry().scaledWidth == c.windowWidth; }));
    WaitForQuietScreen();
    // The framebuffer scaled once, straight to the screen's pixels.
    const QImage remote = FramebufferImage(conn().framebuffer());
    ViewScaler scaler;
    scaler.Configure(320, 200, c.numerator, c.denominator, c.numerator, c.denominator);
    QImage want(scaler.scaledWidth(), scaler.scaledHeight(), QImage::Format_RGB32);
    std::vector<uint32_t> out(size_t(want.width()) * size_t(want.height()));
    scaler.Scale(reinterpret_cast<const uint32_t*>(remote.constBits()), 320, 0, 0, want.width(),
                 want.height(), out.data(), want.width());
    for (int y = 0; y < want.height(); ++y)
      std::memcpy(want.scanLine(y), out.data() + size_t(y) * size_t(want.width()),
                  size_t(want.width()) * 4);
    QImage shown;
    EXPECT_TRUE(SpinUntil([&] { return (shown = Shown()) == want; }))
        << shown.width() << "x" << shown.height() << " against " << want.width() << "x"
        << want.height();
    if (c.command == cmd::kZoom75) Save("hidpi_75");
  }
}

TEST_F(HiDpiTest, PointerReachesTheHostInRemoteCoordinates) {
  Start(Desktop(320, 200));
  WaitForQuietScreen();
  windows()->frame()->activateWindow();
  windows()->view()->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(SpinUntil([&] { return windows()->view()->hasFocus(); }));
  // xdotool counts in the screen's pixels: window point (50, 30) is screen
  // pixel (100, 60) of the view, and at 100 % remote pixel (100, 60).
  const QPoint at = windows()->view()->mapToGlobal(QPoint(50, 30)) * 2;
  const std::vector<Bytes> sent = SentBy(
      "xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1", 5,
      2);
  ASSERT_GE(sent.size(), 2u);
  const Bytes& last = sent.back();
  ASSERT_EQ(last.size(), 6u);
  EXPECT_EQ((last[2] << 8) | last[3], 100);
  EXPECT_EQ((last[4] << 8) | last[5], 60);
}

}  // namespace
}  // namespace zarvik::ui
