// Cursor shapes, pointer position and the drawn cursor.
#include "decoder_fixture.h"
#include "zarvik/framebuffer/encodings.h"

namespace zarvik::fb::testing {
namespace {

constexpr uint32_t G = kGrey, R = kRed, B = kBlue, N = kGreen, W = kWhite;

class CursorTest : public DecoderTest {
 protected:
  void SetUp() override { Reset(10, 10); }

  // A solid w x h colour cursor, fully opaque, with the hot spot given.
  void SolidShape(int w, int h, int hotX, int hotY, uint32_t colour) {
    Bytes body;
    for (int i = 0; i < w * h; ++i) body = Cat({body, Px32(colour)});
    body.insert(body.end(), size_t(h) * size_t((w + 7) / 8), 0xFF);
    Decode(hotX, hotY, w, h, kEncodingRichCursor, body);
  }
  void Pointer(int x, int y) { Decode(x, y, 0, 0, kEncodingPointerPos, {}); }
};

TEST_F(CursorTest, MonochromeShapeUsesItsColoursAndMask) {
  // 3 x 2: bitmap rows 101 / 010, mask rows 111 / 110.
  Decode(0, 0, 3, 2, kEncodingXCursor,
         Bytes{0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0b10100000, 0b01000000, 0b11100000, 0b11000000});
  ASSERT_TRUE(dec->cursor().active());
  EXPECT_EQ(At(0, 0), R);
  EXPECT_EQ(At(1, 0), B);
  EXPECT_EQ(At(2, 0), R);
  EXPECT_EQ(At(0, 1), B);
  EXPECT_EQ(At(1, 1), R);
  EXPECT_EQ(At(2, 1), G);  // transparent
}

TEST_F(CursorTest, ZeroSizedShapeRemovesTheCursorAndReadsNothing) {
  SolidShape(2, 2, 0, 0, R);
  EXPECT_EQ(Count(0, 0, 10, 10, R), 4);
  Decode(0, 0, 0, 7, kEncodingRichCursor, {});
  EXPECT_FALSE(dec->cursor().active());
  EXPECT_EQ(Count(0, 0, 10, 10, G), 100);
}

TEST_F(CursorTest, HotSpotOutsideTheShapeIsClamped) {
  SolidShape(4, 4, 10, 10, R);  // hot spot becomes (3, 3)
  Pointer(5, 5);
  EXPECT_EQ(dec->cursor().CursorRectOnScreen(), (Rect{2, 2, 4, 4}));
  EXPECT_EQ(Count(2, 2, 4, 4, R), 16);
  EXPECT_EQ(Count(0, 0, 10, 10, R), 16);
}

TEST_F(CursorTest, CursorPartlyOffTheTopLeftShowsOnlyItsVisiblePart) {
  SolidShape(4, 4, 3, 3, R);
  Pointer(1, 0);  // top-left corner at (-2, -3)
  EXPECT_EQ(dec->cursor().CursorRectOnScreen(), (Rect{0, 0, 2, 1}));
  EXPECT_EQ(Count(0, 0, 10, 10, R), 2);
  Pointer(9, 9);
  EXPECT_EQ(Count(0, 0, 10, 10, R), 16);
  EXPECT_EQ(Count(0, 0, 2, 1, G), 2);  // restored
}

TEST_F(CursorTest, PointerPositionIsClampedToTheFramebuffer) {
  SolidShape(1, 1, 0, 0, R);
  Pointer(500, 3);
  int x, y;
  dec->cursor().Position(&x, &y);
  EXPECT_EQ(x, 9);
  EXPECT_EQ(y, 3);
  EXPECT_EQ(At(9, 3), R);
}

TEST_F(CursorTest, DecodedRectangleGoesUnderTheCursor) {
  SolidShape(2, 2, 0, 0, R);
  Pointer(4, 4);
  // A raw rectangle over the cursor: the cursor is lifted, the pixels
  // drawn, and the cursor painted again on top.
  Bytes body;
  for (int i = 0; i < 16; ++i) body = Cat({body, Px32(B)});
  Decode(3, 3, 4, 4, kEncodingRaw, body);
  EXPECT_EQ(Count(4, 4, 2, 2, R), 4);
  EXPECT_FALSE(dec->cursor().hidden());
  // Moving away shows the new pixels, not what was there before.
  Pointer(0, 0);
  EXPECT_EQ(Count(3, 3, 4, 4, B), 16);
}

TEST_F(CursorTest, MoveDuringALockedAreaWaitsForTheUnlock) {
  SolidShape(2, 2, 0, 0, R);
  Pointer(1, 1);
  DrawnCursor& cursor = dec->cursor();
  cursor.LockCursorArea(0, 0, 5, 5);
  EXPECT_TRUE(cursor.hidden());
  EXPECT_EQ(Count(0, 0, 10, 10, R), 0);
  cursor.MoveDrawnCursor(3, 3);  // still inside the locked area
  EXPECT_TRUE(cursor.hidden());
  EXPECT_EQ(Count(0, 0, 10, 10, R), 0);
  cursor.UnlockCursorArea();
  EXPECT_FALSE(cursor.hidden());
  EXPECT_EQ(Count(3, 3, 2, 2, R), 4);
  EXPECT_EQ(Count(0, 0, 10, 10, R), 4);
}

TEST_F(CursorTest, TouchingIsNotOverlapping) {
  SolidShape(2, 2, 0, 0, R);
  Pointer(5, 5);
  dec->cursor().LockCursorArea(0, 0, 5, 5);  // ends where the cursor starts
  EXPECT_FALSE(dec->cursor().hidden());
  dec->cursor().UnlockCursorArea();
}

TEST_F(CursorTest, IgnoredShapesAreReadAndNotDrawn) {
  DecoderOptions options;
  options.ignoreShapeUpdates = true;
  dec->SetOptions(options);
  SolidShape(3, 3, 0, 0, R);
  Decode(0, 0, 9, 2, kEncodingXCursor, Bytes(6 + 2 * 2 * 2, 0xFF));
  EXPECT_FALSE(dec->cursor().active());
  EXPECT_EQ(Count(0, 0, 10, 10, G), 100);
}

TEST_F(CursorTest, HugeShapeIsConsumedWithoutBeingKept) {
  LogCapture log;
  // 1000 x 1000 monochrome: 6 + 2 * 125000 bytes.
  Decode(0, 0, 1000, 1000, kEncodingXCursor, Bytes(6 + 2 * 125000, 0xFF));
  EXPECT_FALSE(dec->cursor().active());
  EXPECT_TRUE(log.Has("Cursor shape 1000x1000 too large, ignored\n"));
}

TEST_F(CursorTest, MovesReportTheAreasToRepaint) {
  SolidShape(2, 2, 0, 0, R);
  invalidated.clear();
  Pointer(6, 6);
  // The old place (restored) and the new one (painted), then nothing else.
  EXPECT_EQ(invalidated, (std::vector<Rect>{{0, 0, 2, 2}, {6, 6, 2, 2}}));
  (void)N;
  (void)W;
}

}  // namespace
}  // namespace zarvik::fb::testing
