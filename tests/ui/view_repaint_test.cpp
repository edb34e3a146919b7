// The view repaints a remote change where it shows, and only there, at every
// zoom; and what ends up on the screen after such partial repaints is what a
// repaint of the whole view gives.
#include <gtest/gtest.h>

#include <QEvent>
#include <QPaintEvent>
#include <QScreen>
#include <random>

#include "host_record.h"
#include "test_display.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/transport/rsa_key_pair.h"
#include "zarvik/ui/frame_window.h"
#include "zarvik/ui/view_widget.h"

namespace zarvik::ui {
namespace {

using testing::Spin;
using testing::SpinUntil;

// Notes the region of every paint of the view.
class PaintRecorder : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
    return false;
  }
  QRegion painted;
};

class ViewRepaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZARVIK_REQUIRE_DISPLAY();
    protocol::ClientConnection::Config config;
    config.keyPair = &testing::SharedKeyPair();
    conn = std::make_unique<protocol::ClientConnection>(config);
    conn->state().SetDesktopSize(kW, kH);
    conn->state().SetConnected(true);
    conn->framebuffer().CreateLocalFramebuffer(kW, kH);
    {
      std::lock_guard<std::mutex> lock(conn->framebuffer().mutex());
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          conn->framebuffer().row(y)[x] = 0xFF000000u | uint32_t(x * 97 % 256) << 16 |
                                          uint32_t(y * 61 % 256) << 8 | uint32_t((x ^ y) & 0xFF);
    }
    seam = std::make_unique<features::FeatureSeam>(conn->control());
    windows = std::make_unique<SessionWindows>(*conn, *seam, frameTarget, viewTarget,
                                               SessionWindowsHooks{});
    windows->Build();
    windows->view()->installEventFilter(&recorder);
  }
  void TearDown() override {
    windows.reset();
    seam.reset();
    conn.reset();
  }

  // Waits until the view has had no paint for a while.
  void WaitUntilPainted() {
    QRegion last;
    int quiet = 0;
    SpinUntil([&] {
      Spin(60);
      quiet = recorder.painted == last ? quiet + 1 : 0;
      last = recorder.painted;
      return quiet >= 3;
    });
  }

  // The view's pixels as the X server shows them.
  QImage OnScreen() {
    QWidget* frame = windows->frame();
    const QPoint at = windows->view()->mapTo(frame, QPoint(0, 0));
    const QSize size = windows->view()->size();
    return frame->screen()
        ->grabWindow(frame->winId(), at.x(), at.y(), size.width(), size.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }

  static constexpr int kW = 640, kH = 400;
  zarvik::testing::ScratchDir dir;
  zarvik::testing::ScopedEnv dataDir{"ZARVIK_DATA_DIR", dir.str() + "/"};
  zarvik::testing::ScopedEnv registry{"ZARVIK_REGISTRY", dir.str() + "/registry"};
  GuiGate gate;
  WindowTarget frameTarget{gate}, viewTarget{gate};
  std::unique_ptr<protocol::ClientConnection> conn;
  std::unique_ptr<features::FeatureSeam> seam;
  std::unique_ptr<SessionWindows> windows;
  PaintRecorder recorder;
};

TEST_F(ViewRepaintTest, ATileChangeRepaintsItsOwnSmallAreaAndTheScreenMatchesAFullRepaint) {
  struct Zoom {
    const char* name;
    int numX, denX, numY, denY;
  };
  const Zoom zooms[] = {
      {"100 %", 1, 1, 1, 1},        {"50 %", 1, 2, 1, 2},
      {"75 %", 3, 4, 3, 4},         {"fit-like 20/41", 20, 41, 20, 41},
      {"enlarged 4/3", 4, 3, 4, 3}, {"full screen 3/2 x 135/128", 3, 2, 135, 128},
  };
  std::mt19937 rng(3);
  for (const Zoom& z : zooms) {
    SCOPED_TRACE(z.name);
    ViewerOptions& o = conn->options();
    o.zoomMode = 133;  // a fixed scale of its own
    o.scaling = z.numX != z.denX || z.numY != z.denY;
    o.scaleNumX = z.numX;
    o.scaleDenX = z.denX;
    o.scaleNumY = z.numY;
    o.scaleDenY = z.denY;
    windows->FitFrameToDesktop(false);
    const int sw = kW * z.numX / z.denX, sh = kH * z.numY / z.denY;
    ASSERT_TRUE(SpinUntil(
        [&] { return windows->view()->isVisible() && windows->view()->size() == QSize(sw, sh); }));
    WaitUntilPainted();
    ASSERT_EQ(OnScreen(), windows->view()->grab().toImage().convertToFormat(QImage::Format_RGB32));

    // A 64 x 64 tile off the scales' grids changes; at 4/3 its left and top
    // edges are where the blend reaches one view pixel further out.
    const int tx = 201, ty = 129;
    {
      std::lock_guard<std::mutex> lock(conn->framebuffer().mutex());
      for (int y = ty; y < ty + 64; ++y)
        for (int x = tx; x < tx + 64; ++x) conn->framebuffer().row(y)[x] = 0xFF000000u | rng();
    }
    recorder.painted = QRegion();
    windows->RepaintRemoteRects({fb::Rect{tx, ty, 64, 64}});
    ASSERT_TRUE(SpinUntil([&] { return !recorder.painted.isEmpty(); }));
    WaitUntilPainted();

    // The repaint covers the scaled tile and reaches at most two view pixels
    // beyond it on each side.
    const QRect tile(QPoint(tx * z.numX / z.denX, ty * z.numY / z.denY),
                     QPoint((tx + 64) * z.numX / z.denX - 1, (ty + 64) * z.numY / z.denY - 1));
    const QRect bound = recorder.painted.boundingRect();
    EXPECT_TRUE(bound.contains(tile)) << "painted " << bound.x() << "," << bound.y() << " "
                                      << bound.width() << "x" << bound.height();
    EXPECT_TRUE(tile.adjusted(-2, -2, 2, 2).contains(bound))
        << "painted " << bound.x() << "," << bound.y() << " " << bound.width() << "x"
        << bound.height() << " for a tile of " << tile.width() << "x" << tile.height();

    // The screen after the partial repaint is the whole view repainted.
    const QImage full = windows->view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage shown = OnScreen();
    ASSERT_EQ(shown.size(), full.size());
    int wrong = 0;
    QPoint first(-1, -1);
    for (int y = 0; y < full.height(); ++y)
      for (int x = 0; x < full.width(); ++x)
        if (shown.pixel(x, y) != full.pixel(x, y)) {
          if (!wrong) first = QPoint(x, y);
          ++wrong;
        }
    EXPECT_EQ(wrong, 0) << "pixels differ from a full repaint, first at " << first.x() << ","
                        << first.y();
  }
}

}  // namespace
}  // namespace zarvik::ui
