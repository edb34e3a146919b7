// The view's smooth scaling: a part gives the same pixels as the whole, and a
// remote change alters only the view pixels its repaint rectangle covers.
#include "zarvik/ui/view_scaler.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "zarvik/ui/view_geometry.h"

namespace zarvik::ui {
namespace {

struct Ratio {
  int numX, denX, numY, denY;
};
// Shrinking (the zooms, a fit, 1366 x 768 from 1920 x 1080), enlarging (full
// screen on a larger monitor) and the two mixed.
const Ratio kRatios[] = {{1, 2, 1, 2}, {3, 4, 3, 4}, {683, 960, 32, 45}, {20, 41, 20, 41},
                         {4, 3, 4, 3}, {2, 1, 2, 1}, {3, 2, 135, 128},   {1, 1, 1, 1},
                         {1, 1, 3, 4}, {5, 3, 1, 1}, {1, 7, 1, 7}};

constexpr int kW = 97, kH = 61;

std::vector<uint32_t> Noise(std::mt19937& rng) {
  std::vector<uint32_t> px(size_t(kW) * kH);
  for (uint32_t& p : px) p = 0xFF000000u | (rng() & 0xFFFFFF);
  return px;
}

std::vector<uint32_t> ScaleAll(ViewScaler& s, const std::vector<uint32_t>& src) {
  std::vector<uint32_t> out(size_t(s.scaledWidth()) * size_t(s.scaledHeight()));
  s.Scale(src.data(), kW, 0, 0, s.scaledWidth(), s.scaledHeight(), out.data(), s.scaledWidth());
  return out;
}

std::string Name(const Ratio& r) {
  return std::to_string(r.numX) + "/" + std::to_string(r.denX) + " x " + std::to_string(r.numY) +
         "/" + std::to_string(r.denY);
}

TEST(ViewScalerTest, APartIsThatPartOfTheWholeAndFlatStaysFlat) {
  std::mt19937 rng(7);
  for (const Ratio& r : kRatios) {
    ViewScaler s;
    s.Configure(kW, kH, r.numX, r.denX, r.numY, r.denY);
    ASSERT_EQ(s.scaledWidth(), (kW * r.numX + r.denX - 1) / r.denX) << Name(r);
    ASSERT_EQ(s.scaledHeight(), (kH * r.numY + r.denY - 1) / r.denY) << Name(r);
    const std::vector<uint32_t> src = Noise(rng);
    const std::vector<uint32_t> whole = ScaleAll(s, src);
    for (int n = 0; n < 20; ++n) {
      const int x = int(rng() % unsigned(s.scaledWidth())),
                y = int(rng() % unsigned(s.scaledHeight()));
      const int w = 1 + int(rng() % unsigned(s.scaledWidth() - x));
      const int h = 1 + int(rng() % unsigned(s.scaledHeight() - y));
      std::vector<uint32_t> part(size_t(w) * size_t(h), 0);
      s.Scale(src.data(), kW, x, y, w, h, part.data(), w);
      for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
          ASSERT_EQ(part[size_t(j * w + i)], whole[size_t((y + j) * s.scaledWidth() + x + i)])
              << Name(r) << " part " << x << "," << y << " " << w << "x" << h << " at " << i << ","
              << j;
    }
    const std::vector<uint32_t> flat(src.size(), 0xFF3A7FC1u);
    for (uint32_t p : ScaleAll(s, flat)) ASSERT_EQ(p, 0xFF3A7FC1u) << Name(r);
  }
}

// Every view pixel that differs after a remote change lies inside the
// rectangle the change repaints; a repaint rectangle that falls short of the
// smoothing's reach would leave stale pixels at its edges.
TEST(ViewScalerTest, AChangeAltersOnlyTheViewPixelsItsRepaintCovers) {
  std::mt19937 rng(11);
  for (const Ratio& r : kRatios) {
    ViewScaler s;
    s.Configure(kW, kH, r.numX, r.denX, r.numY, r.denY);
    ViewGeometry g;
    g.scaling = true;
    g.scaleNumX = r.numX;
    g.scaleDenX = r.denX;
    g.scaleNumY = r.numY;
    g.scaleDenY = r.denY;
    for (int n = 0; n < 30; ++n) {
      const std::vector<uint32_t> before = Noise(rng);
      std::vector<uint32_t> after = before;
      const int x1 = int(rng() % kW), y1 = int(rng() % kH);
      const int x2 = x1 + 1 + int(rng() % unsigned(kW - x1)),
                y2 = y1 + 1 + int(rng() % unsigned(kH - y1));
      for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x) after[size_t(y * kW + x)] ^= 0x00FFFFFF;
      const ViewRect v = RemoteToViewRect(g, x1, y1, x2, y2);
      const std::vector<uint32_t> a = ScaleAll(s, before), b = ScaleAll(s, after);
      int changedInside = 0;
      for (int y = 0; y < s.scaledHeight(); ++y) {
        for (int x = 0; x < s.scaledWidth(); ++x) {
          const size_t i = size_t(y * s.scaledWidth() + x);
          if (a[i] == b[i]) continue;
          const bool inside = x >= v.left && x < v.right && y >= v.top && y < v.bottom;
          ASSERT_TRUE(inside) << Name(r) << " change " << x1 << "," << y1 << "-" << x2 << "," << y2
                              << " alters " << x << "," << y << " outside " << v.left << ","
                              << v.top << "-" << v.right << "," << v.bottom;
          ++changedInside;
        }
      }
      EXPECT_GT(changedInside, 0) << Name(r);
      // And the repaint is no larger than the change's reach needs: at most
      // two view pixels beyond the exactly scaled edges.
      EXPECT_LE(v.right - v.left, (x2 - x1) * r.numX / r.denX + 4) << Name(r);
      EXPECT_LE(v.bottom - v.top, (y2 - y1) * r.numY / r.denY + 4) << Name(r);
    }
  }
}

}  // namespace
}  // namespace zarvik::ui
