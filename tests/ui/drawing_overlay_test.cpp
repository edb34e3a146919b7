// The drawing's overlay over the view: it shows the shapes in the pen, keeps
// a finished shape until the host's update has painted all of it, and stays
// over the whole view when the view scrolls.
#include "drawing/drawing_overlay.h"

#include <gtest/gtest.h>

#include <QImage>

#include "host_record.h"
#include "test_display.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/transport/rsa_key_pair.h"
#include "zarvik/ui/frame_window.h"

namespace zarvik::ui {
namespace {

constexpr features::DrawingPen kRed4{0x0000FF, 4};

class DrawingOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZARVIK_REQUIRE_DISPLAY();
    view_ = std::make_unique<QWidget>();
    view_->resize(320, 240);
    view_->setAutoFillBackground(true);
    QPalette p = view_->palette();
    p.setColor(QPalette::Window, Qt::black);
    view_->setPalette(p);
    view_->show();
    overlay_ = new DrawingOverlay(view_.get(), [this] { return geometry_; });
  }
  QRgb Shown(int x, int y) { return view_->grab().toImage().pixel(x, y) & 0xFFFFFF; }

  ViewGeometry geometry_;
  std::unique_ptr<QWidget> view_;
  DrawingOverlay* overlay_ = nullptr;
};

TEST_F(DrawingOverlayTest, FinishedShapeGoesOnceTheHostHasPaintedAllOfIt) {
  overlay_->RubberBand(features::LocalShape::kLine, 10, 10, 50, 40, kRed4);
  overlay_->FinishBand();
  EXPECT_EQ(Shown(30, 25), 0xFF0000u);  // on the line, in the pen's colour
  EXPECT_EQ(Shown(30, 10), 0x000000u);
  overlay_->RemotePainted({{0, 0, 30, 50}});  // a part of it only
  EXPECT_EQ(overlay_->finishedShapes(), 1);
  overlay_->RemotePainted({{0, 0, 30, 50}, {30, 0, 21, 41}});  // all of it, in two pieces
  EXPECT_EQ(overlay_->finishedShapes(), 0);
  EXPECT_EQ(Shown(30, 25), 0x000000u);

  // A stroke being drawn stays whatever the host paints.
  overlay_->FreehandPoint(5, 5, kRed4);
  overlay_->FreehandPoint(60, 5, kRed4);
  overlay_->RemotePainted({{0, 0, 320, 240}});
  EXPECT_TRUE(overlay_->drawingSomething());
  EXPECT_EQ(Shown(30, 5), 0xFF0000u);
  overlay_->EndStroke();
  EXPECT_EQ(overlay_->finishedShapes(), 1);
  overlay_->Clear();
  EXPECT_EQ(overlay_->finishedShapes(), 0);
  EXPECT_FALSE(overlay_->drawingSomething());
  EXPECT_EQ(Shown(30, 5), 0x000000u);
}

// With scale 1/2 and scroll (10, 20) the band from view (5, 5) to (25, 45)
// covers remote (30, 50) to (70, 130).
TEST_F(DrawingOverlayTest, RemoteAreaFollowsScaleAndScroll) {
  geometry_.scaling = true;
  geometry_.scaleNumX = geometry_.scaleNumY = 1;
  geometry_.scaleDenX = geometry_.scaleDenY = 2;
  geometry_.scrollX = 10;
  geometry_.scrollY = 20;
  overlay_->RubberBand(features::LocalShape::kRectangle, 25, 45, 5, 5, kRed4);
  overlay_->FinishBand();
  overlay_->RemotePainted({{30, 50, 40, 81}});  // one column short
  EXPECT_EQ(overlay_->finishedShapes(), 1);
  overlay_->RemotePainted({{30, 50, 41, 81}});
  EXPECT_EQ(overlay_->finishedShapes(), 0);
}

TEST_F(DrawingOverlayTest, StaysOverTheViewWhenItScrollsAndKeepsShapesOnThePicture) {
  overlay_->RubberBand(features::LocalShape::kRectangle, 100, 100, 140, 140, kRed4);
  overlay_->FinishBand();
  EXPECT_EQ(Shown(100, 120), 0xFF0000u);
  // The picture moves 20 pixels left: the shape with it.
  geometry_.scrollX = 20;
  view_->scroll(-20, 0);
  testing::Spin(50);
  EXPECT_EQ(overlay_->pos(), QPoint(0, 0));
  EXPECT_EQ(overlay_->geometry(), view_->rect());
  EXPECT_EQ(Shown(80, 120), 0xFF0000u);
  EXPECT_EQ(Shown(100, 120), 0x000000u);
}

// The frame's side of drawing: the pointer trace ends drawing first, and the
// tool's cursor wins over the view's own while it is set.
class DrawingFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZARVIK_REQUIRE_DISPLAY();
    protocol::ClientConnection::Config config;
    config.keyPair = &testing::SharedKeyPair();
    conn_ = std::make_unique<protocol::ClientConnection>(config);
    seam_ = std::make_unique<features::FeatureSeam>(conn_->control());
    features::Command draw;
    draw.id = cmd::kDrawStart;
    draw.checked = [this] { return drawing_; };
    draw.run = [this](intptr_t) {
      drawing_ = !drawing_;
      ++toggles_;
    };
    seam_->AddCommand(std::move(draw));
    windows_ = std::make_unique<SessionWindows>(*conn_, *seam_, frameTarget_, viewTarget_,
                                                SessionWindowsHooks{});
    windows_->Build();
  }
  void TearDown() override {
    windows_.reset();
    seam_.reset();
    conn_.reset();
  }

  zarvik::testing::ScratchDir dir_;
  zarvik::testing::ScopedEnv dataDir_{"ZARVIK_DATA_DIR", dir_.str() + "/"};
  zarvik::testing::ScopedEnv registry_{"ZARVIK_REGISTRY", dir_.str() + "/registry"};
  GuiGate gate_;
  WindowTarget frameTarget_{gate_}, viewTarget_{gate_};
  std::unique_ptr<protocol::ClientConnection> conn_;
  std::unique_ptr<features::FeatureSeam> seam_;
  std::unique_ptr<SessionWindows> windows_;
  bool drawing_ = false;
  int toggles_ = 0;
};

TEST_F(DrawingFrameTest, PointerTraceEndsDrawingFirst) {
  windows_->Command(cmd::kPointerTrace, 0);
  EXPECT_EQ(toggles_, 0);  // not drawing: nothing to end
  drawing_ = true;
  windows_->Command(cmd::kPointerTrace, 0);
  EXPECT_EQ(toggles_, 1);
  EXPECT_FALSE(drawing_);
}

TEST_F(DrawingFrameTest, ToolCursorWinsWhileSet) {
  const Qt::CursorShape own = windows_->view()->cursor().shape();
  ASSERT_NE(own, Qt::IBeamCursor);
  windows_->SetDrawingCursor(QCursor(Qt::IBeamCursor));
  windows_->SetPickCursor(true);
  EXPECT_EQ(windows_->view()->cursor().shape(), Qt::IBeamCursor);
  windows_->SetPickCursor(false);
  windows_->SetDrawingCursor(std::nullopt);
  EXPECT_EQ(windows_->view()->cursor().shape(), own);
}

}  // namespace
}  // namespace zarvik::ui
