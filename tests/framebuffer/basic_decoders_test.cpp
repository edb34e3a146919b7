// Raw, CopyRect, RRE, CoRRE and Hextile from hand-made payloads.
#include "decoder_fixture.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/framebuffer/encodings.h"

namespace zarvik::fb::testing {
namespace {

using Row = std::vector<uint32_t>;
// Grey marks pixels nothing has drawn on. It takes the G, so green is N, and black is K because B
// is blue.
constexpr uint32_t G = kGrey, R = kRed, B = kBlue, W = kWhite, K = kBlack, N = kGreen;

// Counts and coordinates travel high byte first: 10000 is 0x2710 and goes out as 0, 0, 0x27, 0x10
// in four bytes.
Bytes BE16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes BE32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

TEST_F(DecoderTest, RawDrawsRowsInEveryPixelWidth) {
  // The framebuffer is one column wider than the rectangle, so a row drawn too long would show in
  // the third column.
  Reset(3, 2);
  Decode(0, 0, 2, 2, kEncodingRaw, Cat({Px32(R), Px32(N), Px32(B), Px32(W)}));
  EXPECT_EQ(Rows(), (std::vector<Row>{{R, N, G}, {B, W, G}}));
  ASSERT_EQ(invalidated.size(), 1u);
  EXPECT_EQ(invalidated[0], (Rect{0, 0, 2, 2}));

  Reset(3, 2, PixelFormat::FullColour());
  // Red 63 at shift 0, blue 31 at shift 11, little-endian.
  Decode(1, 1, 2, 1, kEncodingRaw, {0x3F, 0x00, 0x00, 0xF8});
  EXPECT_EQ(Rows(), (std::vector<Row>{{G, G, G}, {G, R, B}}));

  Reset(3, 1, PixelFormat::Colours8());
  // One byte per pixel, with red in bit 2, green in bit 1 and blue in bit 0.
  Decode(0, 0, 3, 1, kEncodingRaw, {0b100, 0b010, 0b111});
  EXPECT_EQ(Rows(), (std::vector<Row>{{R, N, W}}));
}

TEST_F(DecoderTest, RawOfZeroSizeReadsNothingAndDrawsNothing) {
  Decode(1, 1, 0, 5, kEncodingRaw, {});
  Decode(1, 1, 5, 0, kEncodingRaw, {});
  // The untouched framebuffer is 8 x 8. The payloads are empty, so any read would run past their
  // end.
  EXPECT_EQ(Count(0, 0, 8, 8, G), 64);
}

TEST_F(DecoderTest, RawBeyondTheFramebufferIsClipped) {
  Reset(2, 2);
  // A 3 x 2 rectangle at (1, 1): only (1, 1) is inside.
  Decode(1, 1, 3, 2, kEncodingRaw, Cat({Px32(R), Px32(N), Px32(B), Px32(W), Px32(W), Px32(W)}));
  EXPECT_EQ(Rows(), (std::vector<Row>{{G, G}, {G, R}}));
  // Entirely outside, at the far end of the coordinate range.
  Decode(65535, 65535, 1, 1, kEncodingRaw, Px32(R));
  // The right edge is 65535 + 1 = 65536, which would wrap to 0 in 16 bits and make the rectangle
  // look as if it were inside.
  EXPECT_EQ(Rows(), (std::vector<Row>{{G, G}, {G, R}}));
}

TEST_F(DecoderTest, RawInAnUndecodableFormatIsConsumedAndLogged) {
  LogCapture log;
  PixelFormat pf = PixelFormat::TrueColour32();
  pf.bitsPerPixel = 24;
  Reset(4, 4, pf);
  // Four pixels of three bytes make the 12 bytes. They have to be read although they cannot be
  // drawn, or the stream would lose step.
  Decode(0, 0, 2, 2, kEncodingRaw, Bytes(12, 0x55));
  EXPECT_EQ(Count(0, 0, 4, 4, G), 16);
  EXPECT_TRUE(log.Has("Invalid number of bits per pixel: 24\n"));
}

TEST_F(DecoderTest, LargeRawRectangleIsReadInBands) {
  Reset(300, 300);
  Bytes body;
  for (int i = 0; i < 300 * 300; ++i) {
    // 300 is not a multiple of 7, so the red pixels shift from row to row and a band drawn at the
    // wrong height is noticed.
    Bytes p = Px32(i % 7 == 0 ? R : B);
    body.insert(body.end(), p.begin(), p.end());
  }
  Decode(0, 0, 300, 300, kEncodingRaw, body);
  EXPECT_EQ(At(0, 0), R);
  EXPECT_EQ(At(1, 0), B);
  EXPECT_EQ(At(299, 299), (299 * 300 + 299) % 7 == 0 ? R : B);
  // Rounded up, because pixel 0 is red too: 90006 / 7 = 12858.
  EXPECT_EQ(Count(0, 0, 300, 300, R), (300 * 300 + 6) / 7);
}

TEST_F(DecoderTest, CopyRectOverlapGivesTheSourceAsItWas) {
  Reset(4, 1);
  Decode(0, 0, 4, 1, kEncodingRaw, Cat({Px32(R), Px32(N), Px32(B), Px32(W)}));
  // The source starts at (0, 0), one pixel left of the target. Copying pixel by pixel from the
  // left would read what it had just written and give four reds.
  Decode(1, 0, 3, 1, kEncodingCopyRect, Cat({BE16(0), BE16(0)}));
  EXPECT_EQ(Rows(), (std::vector<Row>{{R, R, N, B}}));
}

TEST_F(DecoderTest, UnknownEncodingReadsNothingAndIsReported) {
  LogCapture log;
  Bytes body = {1, 2, 3};
  MemoryInStream in(body);
  // Called directly, since the test needs the result and the stream. The length of an unknown
  // payload cannot be known, so no byte may be taken.
  EXPECT_FALSE(dec->DecodeRectangle(Header(0, 0, 2, 2, 3), in));
  EXPECT_EQ(in.remaining(), 3u);
  EXPECT_TRUE(log.Has("Unknown encoding 3 - not supported!\n"));
}

TEST_F(DecoderTest, TruncatedPayloadThrowsAndLeavesTheLockFree) {
  // One pixel where the 2 x 2 rectangle needs four.
  Bytes body = Px32(R);
  MemoryInStream in(body);
  EXPECT_THROW(dec->DecodeRectangle(Header(0, 0, 2, 2, kEncodingRaw), in), DecodeError);
  // The exception passes through the drawing code, and a lock left held there would block the next
  // user of the framebuffer.
  EXPECT_TRUE(fb->mutex().try_lock());
  fb->mutex().unlock();
}

// ---- RRE and CoRRE ----

TEST_F(DecoderTest, RreCountZeroIsTheBackgroundAlone) {
  // The payload is a count, the background pixel and then the records. The second check, over the
  // whole framebuffer, shows that nothing spilled outside.
  Decode(1, 1, 3, 2, kEncodingRRE, Cat({BE32(0), Px32(B)}));
  EXPECT_EQ(Count(1, 1, 3, 2, B), 6);
  EXPECT_EQ(Count(0, 0, 8, 8, B), 6);
}

TEST_F(DecoderTest, RreSubrectanglesPaintInOrderAndMayLeaveTheRectangle) {
  // Offsets count from the rectangle's corner at (1, 1), so the record at offset (1, 1) lands on
  // (2, 2), over the red drawn before it.
  Decode(1, 1, 4, 4, kEncodingRRE,
         Cat({BE32(3), Px32(B), Px32(R), BE16(0), BE16(0), BE16(2), BE16(2),  // top-left 2 x 2
              Px32(N), BE16(1), BE16(1), BE16(1), BE16(1),                    // over it at (2, 2)
              Px32(W), BE16(3), BE16(3), BE16(9), BE16(0)}));  // zero height: nothing
  EXPECT_EQ(At(1, 1), R);
  EXPECT_EQ(At(2, 2), N);
  EXPECT_EQ(At(2, 1), R);
  EXPECT_EQ(At(4, 4), B);
  EXPECT_EQ(Count(0, 0, 8, 8, W), 0);
  // A subrectangle beyond the rectangle is drawn as given, clipped only by
  // the framebuffer.
  Decode(0, 0, 2, 2, kEncodingRRE,
         Cat({BE32(1), Px32(K), Px32(R), BE16(5), BE16(5), BE16(100), BE16(100)}));
  // Of the 100 x 100 pixels from (5, 5), only 3 x 3 lie inside the 8 x 8 framebuffer.
  EXPECT_EQ(Count(5, 5, 3, 3, R), 9);
}

TEST_F(DecoderTest, CorreSubrectangleFromFarOffsetIsDrawnFromThere) {
  Reset(300, 300);
  // Position and size take one byte each here. The record would reach to 510 and is cut at the
  // framebuffer's edge, 300, far outside its own 10 x 10 rectangle.
  Decode(0, 0, 10, 10, kEncodingCoRRE, Cat({BE32(1), Px32(B), Px32(R), Bytes{255, 255, 255, 255}}));
  EXPECT_EQ(At(255, 255), R);
  EXPECT_EQ(At(299, 299), R);
  EXPECT_EQ(At(254, 255), G);
  EXPECT_EQ(Count(0, 0, 10, 10, B), 100);
}

TEST_F(DecoderTest, RreWithMoreRecordsThanOneReadHolds) {
  Reset(100, 100);
  Bytes body = Cat({BE32(10000), Px32(B)});
  for (int i = 0; i < 10000; ++i) {
    // Each record is 12 bytes and paints one pixel of its own, about 120000 bytes in all. A record
    // lost or torn between two reads would leave a blue pixel and lower the count below.
    body = Cat({body, Px32(i == 9999 ? R : N), BE16(uint16_t(i % 100)), BE16(uint16_t(i / 100)),
                BE16(1), BE16(1)});
  }
  Decode(0, 0, 100, 100, kEncodingRRE, body);
  EXPECT_EQ(Count(0, 0, 100, 100, N), 9999);
  EXPECT_EQ(At(99, 99), R);
}

// ---- Hextile ----

TEST_F(DecoderTest, HextileTilesA17x17Rectangle) {
  Reset(20, 20);
  // Four raw-or-solid tiles: 16 x 16 solid red, 1 x 16 raw, 16 x 1 solid
  // green, 1 x 1 raw blue.
  Bytes raw1x16;
  // Only the last pixel is white, so a tile that ends too early or too late is seen at (17, 16).
  for (int i = 0; i < 16; ++i) raw1x16 = Cat({raw1x16, Px32(i == 15 ? W : K)});
  Decode(1, 1, 17, 17, kEncodingHextile,
         Cat({Bytes{0x02}, Px32(R), Bytes{0x01}, raw1x16, Bytes{0x02}, Px32(N), Bytes{0x01},
              Px32(B)}));
  EXPECT_EQ(Count(1, 1, 16, 16, R), 256);
  EXPECT_EQ(Count(17, 1, 1, 15, K), 15);
  EXPECT_EQ(At(17, 16), W);
  EXPECT_EQ(Count(1, 17, 16, 1, N), 16);
  EXPECT_EQ(At(17, 17), B);
  EXPECT_EQ(At(18, 18), G);
}

TEST_F(DecoderTest, HextileCarriesColoursFromTileToTile) {
  Reset(64, 16);
  // 0x1A is 0x02 for a background, 0x08 for subrectangles and 0x10 for a colour in each. A
  // record's first byte holds x and y, its second width and height less one, so 0x11, 0x00 is one
  // pixel at (1, 1).
  Decode(
      0, 0, 64, 16, kEncodingHextile,
      Cat({// Tile 0: background blue, coloured subrectangles, last one red.
           Bytes{0x1A}, Px32(B), Bytes{2}, Px32(N), Bytes{0x00, 0x00}, Px32(R), Bytes{0x11, 0x00},
           // Tile 1: subencoding 0, the background of tile 0.
           Bytes{0x00},
           // Tile 2: raw, leaving both colours alone.
           Bytes{0x01}, Bytes(256 * 4, 0xFF),
           // Tile 3: only subrectangles: foreground of tile 0's last record.
           Bytes{0x08}, Bytes{1}, Bytes{0x23, 0x00}}));
  EXPECT_EQ(At(0, 0), N);
  EXPECT_EQ(At(1, 1), R);
  EXPECT_EQ(At(2, 2), B);
  EXPECT_EQ(Count(16, 0, 16, 16, B), 256);
  EXPECT_EQ(Count(32, 0, 16, 16, W), 256);
  EXPECT_EQ(At(48 + 2, 3), R);
  // All of tile 3 but its one red pixel has the blue background that tile 0 set.
  EXPECT_EQ(Count(48, 0, 16, 16, B), 255);
}

TEST_F(DecoderTest, HextileColoursStartBlackAndCountZeroReadsNoRecords) {
  Reset(16, 16);
  // Nothing specified yet: black, and a count of 0 ends the tile.
  Decode(0, 0, 16, 16, kEncodingHextile, Bytes{0x0C, 0, 0, 0xFF, 0, 0});
  // The tile does give a foreground that is not black, so a record drawn despite the count of 0
  // would show.
  EXPECT_EQ(Count(0, 0, 16, 16, K), 256);
  // A new rectangle starts black again.
  Decode(0, 0, 16, 16, kEncodingHextile, Cat({Bytes{0x02}, Px32(R)}));
  Decode(0, 0, 16, 16, kEncodingHextile, Bytes{0x00});
  // The single byte 0x00 sets no colour; if colours outlived a rectangle, the tile would be red.
  EXPECT_EQ(Count(0, 0, 16, 16, K), 256);
}

TEST_F(DecoderTest, HextileMonochromeRecordsUseTheForeground) {
  Reset(16, 16, PixelFormat::Colours8());
  // Background white, foreground red, two records: (0,0) 2x1 and (15,15) 1x1.
  Decode(0, 0, 16, 16, kEncodingHextile, Bytes{0x0E, 0b111, 0b100, 2, 0x00, 0x10, 0xFF, 0x00});
  EXPECT_EQ(At(0, 0), R);
  EXPECT_EQ(At(1, 0), R);
  EXPECT_EQ(At(15, 15), R);
  // 256 pixels less the two and the one that were painted red.
  EXPECT_EQ(Count(0, 0, 16, 16, W), 253);
}

}  // namespace
}  // namespace zarvik::fb::testing
