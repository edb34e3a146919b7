// The view arithmetic: fitting, layout per zoom mode, repaint rounding,
// scroll steps, edge zones and the frame size.
#include "zarvik/ui/view_geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarvik::ui {
namespace {

TEST(ViewGeometryTest, FitWholeDesktopRejectsTheFirstTooWideDivisor) {
  // d starts at 204 (width 502 does not fit) and settles on 205.
  FitResult f = FitWholeDesktop(1024, 768, 500, 400);
  EXPECT_EQ(f.num, 20);
  EXPECT_EQ(f.den, 41);
  EXPECT_EQ(f.scaledWidth, 500);
  EXPECT_EQ(f.scaledHeight, 375);
}

TEST(ViewGeometryTest, FitWholeDesktopInAHugeAreaNeverDividesByZero) {
  FitResult f = FitWholeDesktop(4, 3, 100000, 100000);
  EXPECT_GE(f.den, 1);
  EXPECT_LE(f.scaledWidth, 100000);
}

struct LayoutCase {
  const char* name;
  LayoutInput in;
  LayoutResult want;
};

LayoutInput In(int zoom, int rw, int rh, int aw, int ah, bool scaling = false, int num = 1,
               int den = 1, int sx = 0, int sy = 0) {
  LayoutInput in;
  in.zoomMode = zoom;
  in.remoteWidth = rw;
  in.remoteHeight = rh;
  in.areaWidth = aw;
  in.areaHeight = ah;
  in.scrollBarExtent = 16;
  in.scaling = scaling;
  in.scaleNumX = in.scaleNumY = num;
  in.scaleDenX = in.scaleDenY = den;
  in.scrollX = sx;
  in.scrollY = sy;
  return in;
}

LayoutResult Want(int num, int den, bool hbar, bool vbar, int vx, int vy, int visW, int visH,
                  int scW, int scH, int sx, int sy) {
  LayoutResult r;
  r.scaleNumX = r.scaleNumY = num;
  r.scaleDenX = r.scaleDenY = den;
  r.horizontalBar = hbar;
  r.verticalBar = vbar;
  r.viewX = vx;
  r.viewY = vy;
  r.visibleWidth = visW;
  r.visibleHeight = visH;
  r.scaledWidth = scW;
  r.scaledHeight = scH;
  r.scrollX = sx;
  r.scrollY = sy;
  return r;
}

TEST(ViewGeometryTest, LayoutByZoomMode) {
  const LayoutCase cases[] = {
      // Fit: 20/41, 500 x 375 placed 12 pixels from the top, no bars, no scroll.
      {"fit", In(0, 1024, 768, 500, 400, false, 1, 1, 30, 30),
       Want(20, 41, false, false, 0, 12, 500, 375, 500, 375, 0, 0)},
      // Fit height (two monitors): h = 616 - 16 = 600, d = 180 -> 5/9; the
      // width needs the horizontal bar.
      {"fit height", In(-1, 3840, 1080, 800, 616),
       Want(5, 9, true, false, 0, 0, 800, 600, 2134, 600, 0, 0)},
      // 50 %: centred in both directions.
      {"50", In(50, 1024, 768, 800, 600, true, 1, 2),
       Want(1, 2, false, false, 144, 108, 512, 384, 512, 384, 0, 0)},
      // 75 %: both bars, scroll clamped to the end.
      {"75", In(75, 1920, 1080, 1000, 700, true, 3, 4, 9999, 9999),
       Want(3, 4, true, true, 0, 0, 984, 684, 1440, 810, 456, 126)},
      // 100 % exactly fitting: no bars.
      {"100 fits", In(100, 1024, 768, 1024, 768),
       Want(1, 1, false, false, 0, 0, 1024, 768, 1024, 768, 0, 0)},
      // The vertical bar takes the width the desktop needed: both bars.
      {"100 both bars", In(100, 1000, 800, 1010, 790, false, 1, 1, 3, 5),
       Want(1, 1, true, true, 0, 0, 994, 774, 1000, 800, 3, 5)},
      // Another zoom value: a fixed size with scroll bars.
      {"other", In(200, 640, 480, 300, 300, false, 1, 1, -5, 1000),
       Want(1, 1, true, true, 0, 0, 284, 284, 640, 480, 0, 196)},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutResult r = ComputeLayout(c.in);
    ASSERT_FALSE(r.stopped);
    EXPECT_EQ(r.scaleNumX, c.want.scaleNumX);
    EXPECT_EQ(r.scaleDenX, c.want.scaleDenX);
    EXPECT_EQ(r.scaleNumY, c.want.scaleNumY);
    EXPECT_EQ(r.scaleDenY, c.want.scaleDenY);
    EXPECT_EQ(r.horizontalBar, c.want.horizontalBar);
    EXPECT_EQ(r.verticalBar, c.want.verticalBar);
    EXPECT_EQ(r.viewX, c.want.viewX);
    EXPECT_EQ(r.viewY, c.want.viewY);
    EXPECT_EQ(r.visibleWidth, c.want.visibleWidth);
    EXPECT_EQ(r.visibleHeight, c.want.visibleHeight);
    EXPECT_EQ(r.scaledWidth, c.want.scaledWidth);
    EXPECT_EQ(r.scaledHeight, c.want.scaledHeight);
    EXPECT_EQ(r.scrollX, c.want.scrollX);
    EXPECT_EQ(r.scrollY, c.want.scrollY);
  }
}

// Full screen keeps the desktop's shape unless stretched: one scale, the
// largest that fits, and the picture centred between borders.
TEST(ViewGeometryTest, FullScreenScaleKeepsTheAspectAndCentresThePicture) {
  struct Case {
    int rw, rh, mw, mh;
    bool stretch;
    bool scaling;
    int numX, denX, numY, denY;
    int viewX, viewY, visW, visH;
  };
  const Case cases[] = {
      {1280, 800, 1920, 1080, false, true, 27, 20, 27, 20, 96, 0, 1728, 1080},
      {1280, 800, 1920, 1080, true, true, 3, 2, 27, 20, 0, 0, 1920, 1080},
      {1280, 1024, 1920, 1080, false, true, 135, 128, 135, 128, 285, 0, 1350, 1080},
      {1024, 768, 1280, 1024, false, true, 5, 4, 5, 4, 0, 32, 1280, 960},
      {1000, 2000, 1920, 1080, false, true, 27, 50, 27, 50, 690, 0, 540, 1080},
      {2560, 2048, 1280, 1024, false, true, 1, 2, 1, 2, 0, 0, 1280, 1024},
      {1280, 1024, 1280, 1024, false, false, 1, 1, 1, 1, 0, 0, 1280, 1024},
      {1280, 1024, 1280, 1024, true, false, 1, 1, 1, 1, 0, 0, 1280, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rw << "x" << c.rh << " on " << c.mw << "x" << c.mh
                                      << (c.stretch ? " stretched" : ""));
    const FullScreenScale s = FullScreenScaleFor(c.rw, c.rh, c.mw, c.mh, c.stretch);
    EXPECT_EQ(s.scaling, c.scaling);
    EXPECT_EQ(std::vector<int>({s.numX, s.denX, s.numY, s.denY}),
              std::vector<int>({c.numX, c.denX, c.numY, c.denY}));
    LayoutInput in = In(100, c.rw, c.rh, c.mw, c.mh, s.scaling);
    in.scaleNumX = s.numX;
    in.scaleDenX = s.denX;
    in.scaleNumY = s.numY;
    in.scaleDenY = s.denY;
    in.fullScreen = true;
    const LayoutResult r = ComputeLayout(in);
    EXPECT_EQ(std::vector<int>({r.viewX, r.viewY, r.visibleWidth, r.visibleHeight}),
              std::vector<int>({c.viewX, c.viewY, c.visW, c.visH}));
    EXPECT_FALSE(r.horizontalBar || r.verticalBar);
  }
  EXPECT_FALSE(FullScreenScaleFor(0, 768, 1920, 1080, false).scaling);
}

TEST(ViewGeometryTest, LayoutStopsOnAnEmptyClientArea) {
  EXPECT_TRUE(ComputeLayout(In(0, 1024, 768, 0, 400)).stopped);
  EXPECT_TRUE(ComputeLayout(In(-1, 1024, 768, 500, 16)).stopped);  // nothing left above the bar
  EXPECT_FALSE(ComputeLayout(In(100, 1024, 768, 0, 0)).stopped);
}

TEST(ViewGeometryTest, MinimisedFitKeepsTheScale) {
  LayoutInput in = In(0, 1000, 1000, 10, 10, true, 1, 2);
  in.minimized = true;
  LayoutResult r = ComputeLayout(in);
  EXPECT_EQ(r.scaleNumX, 1);
  EXPECT_EQ(r.scaleDenX, 2);
  EXPECT_EQ(r.scaledWidth, 500);
}

// The repaint of a change covers the view pixels whose smoothing reads it,
// and no more than that: a rounding to whole multiples of a large denominator
// (960 at 1366/1920) would repaint a band of the whole view for one tile.
TEST(ViewGeometryTest, RemoteRectanglesMapToTheViewPixelsTheyTouch) {
  struct Case {
    bool scaling;
    int num, den, scrollX, scrollY;
    int x1, y1, x2, y2;
    ViewRect want;
  };
  const Case cases[] = {
      {true, 1, 2, 0, 0, 3, 3, 5, 5, {1, 1, 3, 3}},
      {true, 1, 2, 10, 4, 3, 3, 5, 5, {-9, -3, -7, -1}},
      {true, 3, 4, 0, 0, 5, 5, 9, 9, {3, 3, 7, 7}},
      {true, 20, 41, 0, 0, 100, 0, 141, 41, {48, 0, 69, 20}},
      {true, 683, 960, 0, 0, 640, 320, 704, 384, {455, 227, 501, 274}},
      // Enlarging: the blend reaches from the pixel before to the one after.
      {true, 4, 3, 0, 0, 10, 10, 11, 11, {13, 13, 15, 15}},
      {true, 2, 1, 0, 0, 0, 0, 1, 1, {0, 0, 3, 3}},
      {true, 1, 1, 0, 0, 10, 10, 20, 30, {10, 10, 20, 30}},
      {false, 1, 1, 5, 6, 10, 10, 20, 30, {5, 4, 15, 24}},
  };
  for (const Case& c : cases) {
    ViewGeometry g;
    g.scaling = c.scaling;
    g.scaleNumX = g.scaleNumY = c.num;
    g.scaleDenX = g.scaleDenY = c.den;
    g.scrollX = c.scrollX;
    g.scrollY = c.scrollY;
    EXPECT_EQ(RemoteToViewRect(g, c.x1, c.y1, c.x2, c.y2), c.want)
        << c.num << "/" << c.den << " (" << c.x1 << "," << c.y1 << ")";
  }
}

TEST(ViewGeometryTest, ScrollStepsByCode) {
  EXPECT_EQ(ScrollStep(SB_LINEUP, 400, 50, 0), -2);
  EXPECT_EQ(ScrollStep(SB_LINEDOWN, 400, 50, 0), 2);
  EXPECT_EQ(ScrollStep(SB_PAGEUP, 401, 50, 0), -100);
  EXPECT_EQ(ScrollStep(SB_PAGEDOWN, 401, 50, 0), 100);
  EXPECT_EQ(ScrollStep(SB_THUMBTRACK, 400, 50, 120), 70);
  EXPECT_EQ(ScrollStep(SB_THUMBPOSITION, 400, 50, 10), -40);
  for (int code : {int(SB_TOP), int(SB_BOTTOM), int(SB_ENDSCROLL), 42})
    EXPECT_EQ(ScrollStep(code, 400, 50, 9), 0);
  EXPECT_EQ(ClampScroll(-10, 4, 100, 50), -4);
  EXPECT_EQ(ClampScroll(100, 4, 100, 50), 46);
  EXPECT_EQ(ClampScroll(5, 0, 40, 50), 0);  // the desktop is smaller than the view
}

TEST(ViewGeometryTest, EdgeZones) {
  struct Case {
    int x, y, w, h, zone;
  };
  const Case cases[] = {
      {100, 200, 1000, 500, 7},  // exactly a tenth counts as the left edge
      {101, 200, 1000, 500, 0},   {0, 0, 1000, 500, 8},       {500, 0, 1000, 500, 1},
      {950, 10, 1000, 500, 2},    {950, 250, 1000, 500, 3},   {1000, 500, 1000, 500, 4},
      {500, 460, 1000, 500, 5},   {10, 499, 1000, 500, 6},    {1001, 10, 1000, 500, -1},
      {-1, 10, 1000, 500, -1},    {200, 1500, 3000, 3000, 7},  // the edge is capped at 200
      {201, 1500, 3000, 3000, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EdgeZoneOf(c.x, c.y, c.w, c.h), c.zone) << c.x << "," << c.y;
  int dx, dy;
  ZoneDirection(2, dx, dy);
  EXPECT_EQ(dx, 10);
  EXPECT_EQ(dy, -10);
  ZoneDirection(7, dx, dy);
  EXPECT_EQ(dx, -10);
  EXPECT_EQ(dy, 0);
}

TEST(ViewGeometryTest, FrameSizeIsCutToTheWorkAreaWithRoomForABar) {
  struct Case {
    int vw, vh, ew, eh, ww, wh, w, h;
  };
  const Case cases[] = {
      {800, 600, 10, 80, 1280, 1000, 810, 680},      // fits
      {1920, 600, 10, 80, 1280, 1000, 1280, 696},    // too wide: 16 more in height
      {800, 1200, 10, 80, 1280, 1000, 826, 1000},    // too high: 16 more in width
      {1920, 1080, 10, 80, 1280, 1000, 1280, 1000},  // both: no room left
  };
  for (const Case& c : cases) {
    FrameSizeInput in;
    in.viewWidth = c.vw;
    in.viewHeight = c.vh;
    in.extraWidth = c.ew;
    in.extraHeight = c.eh;
    in.workWidth = c.ww;
    in.workHeight = c.wh;
    in.scrollBarExtent = 16;
    FrameSize f = ComputeFrameSize(in);
    EXPECT_EQ(f.width, c.w) << c.vw << "x" << c.vh;
    EXPECT_EQ(f.height, c.h) << c.vw << "x" << c.vh;
  }
}

// The screen's ratio as a fraction, and zooms between device and window
// pixels: at 150 % a 100 % zoom is 2/3 of a window pixel per remote pixel.
TEST(ViewGeometryTest, PixelRatiosAndScalesBetweenDeviceAndWindowPixels) {
  const struct {
    double dpr;
    int num, den;
  } ratios[] = {{1.0, 1, 1}, {2.0, 2, 1}, {1.5, 3, 2},  {1.25, 5, 4}, {1.3, 5, 4},
                {3.0, 3, 1}, {0.0, 1, 1}, {-2.0, 1, 1}, {1e9, 1, 1}};
  for (const auto& r : ratios) {
    const PixelRatio got = PixelRatioOf(r.dpr);
    EXPECT_EQ(got.num, r.num) << r.dpr;
    EXPECT_EQ(got.den, r.den) << r.dpr;
  }
  const struct {
    PixelRatio ratio;
    int num, den;  // zoom in device pixels
    int windowNum, windowDen;
  } scales[] = {
      {{1, 1}, 3, 4, 3, 4}, {{2, 1}, 1, 1, 1, 2}, {{2, 1}, 1, 2, 1, 4},
      {{3, 2}, 1, 1, 2, 3}, {{3, 2}, 3, 4, 1, 2}, {{5, 4}, 27, 20, 27, 25},
  };
  for (const auto& c : scales) {
    int n = c.num, d = c.den;
    DeviceToWindowScale(c.ratio, n, d);
    EXPECT_EQ(n, c.windowNum) << c.num << "/" << c.den << " at " << c.ratio.num << "/"
                              << c.ratio.den;
    EXPECT_EQ(d, c.windowDen) << c.num << "/" << c.den << " at " << c.ratio.num << "/"
                              << c.ratio.den;
    WindowToDeviceScale(c.ratio, n, d);
    EXPECT_EQ(n, c.num);
    EXPECT_EQ(d, c.den);
  }
}

}  // namespace
}  // namespace zarvik::ui
