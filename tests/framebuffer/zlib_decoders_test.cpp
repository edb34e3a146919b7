// Zlib and ZlibHex from hand-made payloads.
#include "decoder_fixture.h"
#include "zarvik/encoders/encoder.h"
#include "zarvik/framebuffer/encodings.h"

namespace zarvik::fb::testing {
namespace {

constexpr uint32_t G = kGrey, R = kRed, B = kBlue, N = kGreen, W = kWhite;

Bytes BE16(size_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes BE32(size_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

Bytes Pixels(std::initializer_list<uint32_t> colours) {
  Bytes out;
  for (uint32_t c : colours) out = Cat({out, Px32(c)});
  return out;
}

TEST_F(DecoderTest, TwoZlibRectanglesShareOneStream) {
  enc::DeflateStream z;
  Bytes a = Pixels({R, N, B, W, R, N, B, W});
  Bytes first, second;
  z.Compress(a.data(), a.size(), first);
  z.Compress(a.data(), a.size(), second);
  // The second block only makes sense with the first one's dictionary.
  Decode(0, 0, 4, 2, kEncodingZlib, Cat({BE32(first.size()), first}));
  Decode(0, 2, 4, 2, kEncodingZlib, Cat({BE32(second.size()), second}));
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(At(0, y), R);
    EXPECT_EQ(At(3, y), W);
  }
  // A fresh decoder cannot read the second block on its own.
  LogCapture log;
  Reset(8, 8);
  Decode(0, 0, 4, 2, kEncodingZlib, Cat({BE32(second.size()), second}));
  EXPECT_EQ(Count(0, 0, 4, 2, G), 8);
  EXPECT_TRUE(log.Has("zlib inflate error: "));
}

TEST_F(DecoderTest, ZlibDataShortOfTheRectangleDrawsOnlyWholeRows) {
  enc::DeflateStream z;
  Bytes rows = Pixels({R, R, R, R, N, N});  // one and a half rows of 4
  Bytes packed;
  z.Compress(rows.data(), rows.size(), packed);
  Decode(0, 0, 4, 2, kEncodingZlib, Cat({BE32(packed.size()), packed}));
  EXPECT_EQ(Count(0, 0, 4, 1, R), 4);
  EXPECT_EQ(Count(0, 1, 4, 1, G), 4);
}

TEST_F(DecoderTest, ZlibStreamAskingForADictionaryFailsInsteadOfSpinning) {
  LogCapture log;
  // A zlib header with the preset-dictionary flag and a dictionary id.
  Decode(0, 0, 4, 2, kEncodingZlib, {0, 0, 0, 6, 0x78, 0xBB, 0, 0, 0, 1});
  EXPECT_EQ(Count(0, 0, 4, 2, G), 8);
  EXPECT_TRUE(log.Has("zlib inflate error: 2\n"));
}

// Tiles of a 16 x 16 ZlibHex rectangle in 8-bit colour (white 0b111, red
// 0b100, green 0b010, blue 0b001).
class ZlibHexTest : public DecoderTest {
 protected:
  void SetUp() override { Reset(32, 16, PixelFormat::Colours8()); }
  Bytes Tile(enc::DeflateStream& z, uint8_t sub, const Bytes& body) {
    Bytes packed;
    z.Compress(body.data(), body.size(), packed);
    return Cat({Bytes{sub}, BE16(packed.size()), packed});
  }
  enc::DeflateStream rawStream, tileStream;
};

TEST_F(ZlibHexTest, Subencoding0x60IsACompressedRawTile) {
  Bytes raw(256, 0b001);
  raw[0] = 0b100;
  Decode(0, 0, 16, 16, kEncodingZlibHex, Tile(rawStream, 0x60, raw));
  EXPECT_EQ(At(0, 0), R);
  EXPECT_EQ(Count(0, 0, 16, 16, B), 255);
}

TEST_F(ZlibHexTest, Subencoding0x61IsAnUncompressedRawTile) {
  Bytes raw(256, 0b010);
  Decode(0, 0, 16, 16, kEncodingZlibHex, Cat({Bytes{0x61}, raw}));
  EXPECT_EQ(Count(0, 0, 16, 16, N), 256);
}

TEST_F(ZlibHexTest, Subencoding0x42TakesTheBackgroundFromTheInflatedBody) {
  Decode(0, 0, 16, 16, kEncodingZlibHex, Tile(tileStream, 0x42, Bytes{0b100}));
  EXPECT_EQ(Count(0, 0, 16, 16, R), 256);
  // The colour carries into the next rectangle's plain tile without bit 1.
  Decode(16, 0, 16, 16, kEncodingZlibHex, Bytes{0x00});
  EXPECT_EQ(Count(16, 0, 16, 16, R), 256);
}

TEST_F(ZlibHexTest, CompressedTileWithSubrectangles) {
  // Background white, foreground blue, two records.
  Decode(0, 0, 16, 16, kEncodingZlibHex,
         Tile(tileStream, 0x4E, Bytes{0b111, 0b001, 2, 0x00, 0x00, 0xFF, 0x00}));
  EXPECT_EQ(At(0, 0), B);
  EXPECT_EQ(At(15, 15), B);
  EXPECT_EQ(Count(0, 0, 16, 16, W), 254);
}

TEST_F(ZlibHexTest, RecordsBeyondTheInflatedBodyAreNotDrawn) {
  LogCapture log;
  // Count says 5 coloured records, the body holds 2 (3 bytes each).
  Decode(0, 0, 16, 16, kEncodingZlibHex,
         Tile(tileStream, 0x5A, Bytes{0b111, 5, 0b100, 0x00, 0x00, 0b010, 0x11, 0x00}));
  EXPECT_EQ(At(0, 0), R);
  EXPECT_EQ(At(1, 1), N);
  EXPECT_EQ(Count(0, 0, 16, 16, W), 254);
  EXPECT_TRUE(log.Has("ZlibHex: compressed tile shorter than its fields\n"));
}

TEST_F(ZlibHexTest, FailedInflateLeavesThatTileAndGoesOn) {
  LogCapture log;
  Bytes junk = {0x12, 0x34, 0x56};
  Decode(0, 0, 32, 16, kEncodingZlibHex,
         Cat({Bytes{0x40}, BE16(junk.size()), junk, Bytes{0x02, 0b001}}));
  EXPECT_EQ(Count(0, 0, 16, 16, G), 256);
  EXPECT_EQ(Count(16, 0, 16, 16, B), 256);
  EXPECT_TRUE(log.Has("zlib inflate error: "));
}

}  // namespace
}  // namespace zarvik::fb::testing
