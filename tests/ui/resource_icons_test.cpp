// The viewer's pictures by number: every one the windows ask for exists in the
// library (its SVG resources and their renderer are linked in), is drawn at
// the size and screen scale asked for, and no two of them look alike.
#include <gtest/gtest.h>

#include <QBitmap>
#include <QImage>
#include <map>
#include <vector>

#include "test_display.h"
#include "zarvik/ui/toolbar_glyphs.h"

namespace zarvik::ui {
namespace {

// Toolbar image numbers of the frame's own buttons, the features' buttons and
// the drawing and recording groups.
const int kToolbarImages[] = {0,  1,  2,  3,  5,  6,  7,  8,  10, 11, 12, 13, 14, 15, 16, 17,
                              18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

int OpaquePixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 128;
  return n;
}

QImage Picture(const QIcon& icon, QSize size, qreal scale = 1.0) {
  return icon.pixmap(size, scale).toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(ResourceIconsTest, EveryPictureIsDrawnAndNoTwoAreAlike) {
  ZARVIK_REQUIRE_DISPLAY();
  std::map<std::string, QImage> seen;  // what was drawn, by who asked
  auto check = [&](const std::string& who, const QIcon& icon, QSize size) {
    ASSERT_FALSE(icon.isNull()) << who;
    const QImage image = Picture(icon, size);
    ASSERT_EQ(image.size(), size) << who;
    // Something is drawn, and it is a picture, not a filled box.
    const int opaque = OpaquePixels(image);
    EXPECT_GE(opaque, 8) << who;
    EXPECT_LT(opaque, size.width() * size.height() * 9 / 10) << who;
    for (const auto& [other, picture] : seen)
      EXPECT_NE(picture, image) << who << " looks like " << other;
    seen[who] = image;
  };
  for (int image : kToolbarImages)
    check("toolbar image " + std::to_string(image), ToolbarGlyph(image), QSize(20, 20));
  for (int id = 1212; id <= 1216; ++id)
    check("title bar picture " + std::to_string(id), ResourceIcon(id), QSize(16, 14));
  // The program icon fills its tile: only its presence and size are checked.
  const QIcon program = ResourceIcon(100);
  ASSERT_FALSE(program.isNull());
  EXPECT_GT(OpaquePixels(Picture(program, QSize(32, 32))), 32 * 32 / 2);
  EXPECT_TRUE(ToolbarGlyph(4).isNull());
  EXPECT_TRUE(ToolbarGlyph(33).isNull());
  EXPECT_TRUE(ResourceIcon(1217).isNull());
}

// At 200 % the picture is drawn again at twice the pixels, not enlarged from
// the 100 % one.
TEST(ResourceIconsTest, DoubleScaleIsDrawnAtDoubleResolution) {
  ZARVIK_REQUIRE_DISPLAY();
  for (int image : {13, 26, 32}) {
    const QIcon icon = ToolbarGlyph(image);
    const QPixmap big = icon.pixmap(QSize(20, 20), 2.0);
    ASSERT_EQ(big.size(), QSize(40, 40)) << image;
    EXPECT_EQ(big.devicePixelRatio(), 2.0) << image;
    const QImage enlarged = Picture(icon, QSize(20, 20)).scaled(40, 40);
    EXPECT_NE(big.toImage().convertToFormat(QImage::Format_ARGB32), enlarged) << image;
  }
}

// The drawing cursors are pictures with their hot spot where they aim: the
// pen's tip or the centre of the cross, with the picture's lines next to it.
TEST(ResourceIconsTest, DrawingCursorsAimWithTheirHotSpot) {
  ZARVIK_REQUIRE_DISPLAY();
  std::vector<QImage> shapes;
  for (int id = 1504; id <= 1507; ++id) {
    const QCursor c = ResourceCursor(id);
    ASSERT_EQ(c.shape(), Qt::BitmapCursor) << id;
    const QImage image = c.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    const qreal dpr = c.pixmap().devicePixelRatio();
    const QPoint hot = c.hotSpot();
    ASSERT_TRUE(QRect(0, 0, 32, 32).contains(hot)) << id;
    int near = 0;
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx) {
        const QPoint p = (QPointF(hot + QPoint(dx, dy)) * dpr).toPoint();
        if (image.rect().contains(p)) near += qAlpha(image.pixel(p)) > 128;
      }
    EXPECT_GT(near, 3) << id << ": nothing drawn at the hot spot " << hot.x() << "," << hot.y();
    for (const QImage& other : shapes) EXPECT_NE(other, image) << id;
    shapes.push_back(image);
  }
  EXPECT_EQ(ResourceCursor(1508).shape(), Qt::ArrowCursor);
}

}  // namespace
}  // namespace zarvik::ui
