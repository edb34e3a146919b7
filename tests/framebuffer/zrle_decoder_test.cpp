// ZRLE, ZYWRLE and the inverse ZYWRLE transform.
#include "decoder_fixture.h"
#include "zarvik/encoders/encoder.h"
#include "zarvik/encoders/test_images.h"
#include "zarvik/framebuffer/encodings.h"
#include "zarvik/framebuffer/pixel_converter.h"
#include "zarvik/framebuffer/zywrle.h"

namespace zarvik::fb::testing {
namespace {

constexpr uint32_t G = kGrey, R = kRed, B = kBlue, N = kGreen, W = kWhite;

// 3-byte pixel of the 32-bit format with red at 16 (the low 24-bit form).
Bytes P3(uint32_t c) { return {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)}; }

class ZrleTest : public DecoderTest {
 protected:
  void SetUp() override { Reset(80, 80); }
  Bytes Block(const Bytes& tiles) {
    Bytes packed;
    z.Compress(tiles.data(), tiles.size(), packed);
    size_t n = packed.size();
    return Cat({Bytes{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}, packed});
  }
  enc::DeflateStream z;
};

TEST_F(ZrleTest, A65x65RectangleHasFourTiles) {
  Decode(0, 0, 65, 65, kEncodingZRLE,
         Block(Cat({Bytes{1}, P3(R), Bytes{1}, P3(N), Bytes{1}, P3(B), Bytes{0x81}, P3(W)})));
  EXPECT_EQ(Count(0, 0, 64, 64, R), 64 * 64);
  EXPECT_EQ(Count(64, 0, 1, 64, N), 64);
  EXPECT_EQ(Count(0, 64, 64, 1, B), 64);
  EXPECT_EQ(At(64, 64), W);
  EXPECT_EQ(At(65, 65), G);
}

TEST_F(ZrleTest, RunBytes255And255And3GiveARunOf514) {
  Bytes rest(14, 255);
  rest.push_back(11);  // 4096 - 514 = 3582 = 1 + 14 * 255 + 11
  Decode(0, 0, 64, 64, kEncodingZRLE,
         Block(Cat({Bytes{0x80}, P3(R), Bytes{255, 255, 3}, P3(B), rest})));
  EXPECT_EQ(Count(0, 0, 64, 8, R), 512);
  EXPECT_EQ(At(0, 8), R);
  EXPECT_EQ(At(1, 8), R);
  EXPECT_EQ(At(2, 8), B);
  EXPECT_EQ(Count(0, 0, 64, 64, B), 4096 - 514);
}

TEST_F(ZrleTest, ThreeColourPackedPaletteUsesTwoBitsAndRowBoundaries) {
  // 5 pixels of 2 bits: 2 bytes a row.
  Decode(0, 0, 5, 2, kEncodingZRLE,
         Block(Cat({Bytes{3}, P3(R), P3(N), P3(B), Bytes{0b00011000, 0b01000000},
                    Bytes{0b10101010, 0b10000000}})));
  EXPECT_EQ(Rows()[0],
            (std::vector<uint32_t>{R, N, B, R, N, G, G, G, G, G, G, G, G, G, G, G, G, G, G, G,
                                   G, G, G, G, G, G, G, G, G, G, G, G, G, G, G, G, G, G, G, G,
                                   G, G, G, G, G, G, G, G, G, G, G, G, G, G, G, G, G, G, G, G,
                                   G, G, G, G, G, G, G, G, G, G, G, G, G, G, G, G, G, G, G, G}));
  EXPECT_EQ(Count(0, 1, 5, 1, B), 5);
}

TEST_F(ZrleTest, PaletteRunLength) {
  // Index 1 once, index 0 for a run of 3, index 1 for the remaining 2.
  Decode(0, 0, 3, 2, kEncodingZRLE,
         Block(Cat({Bytes{0x82}, P3(R), P3(N), Bytes{0x01, 0x80, 2, 0x81, 1}})));
  EXPECT_EQ(At(0, 0), N);
  EXPECT_EQ(Count(1, 0, 2, 1, R), 2);
  EXPECT_EQ(At(0, 1), R);
  EXPECT_EQ(Count(1, 1, 2, 1, N), 2);
}

TEST_F(ZrleTest, HighThreeBytePixelsInAFormatWithRedAt24) {
  PixelFormat pf = PixelFormat::TrueColour32();
  pf.redShift = 24;
  pf.greenShift = 16;
  pf.blueShift = 8;
  Reset(4, 4, pf);
  Decode(0, 0, 2, 2, kEncodingZRLE, Block(Bytes{1, 0x56, 0x34, 0x12}));
  EXPECT_EQ(Count(0, 0, 2, 2, 0xFF123456), 4);
}

TEST_F(ZrleTest, ARunBeyondTheTileEndsTheSession) {
  LogCapture log;
  Bytes body = Block(Cat({Bytes{0x80}, P3(R), Bytes{10}}));  // run 11 in a 2 x 2 tile
  MemoryInStream in(body);
  EXPECT_THROW(dec->DecodeRectangle(Header(0, 0, 2, 2, kEncodingZRLE), in), DecodeError);
  EXPECT_TRUE(log.Has("ZRLE decoder exception: "));
}

TEST_F(ZrleTest, EmptyBlockFailsToInflate) {
  LogCapture log;
  Bytes body = {0, 0, 0, 0};
  MemoryInStream in(body);
  EXPECT_THROW(dec->DecodeRectangle(Header(0, 0, 2, 2, kEncodingZRLE), in), DecodeError);
  EXPECT_TRUE(log.Has("ZRLE decoder exception: rdr::Exception: ZlibInStream: inflate failed\n"));
}

TEST_F(ZrleTest, EncodingsNineAndTenInTurnOnOneStream) {
  enc::Image img = enc::MakeDesktopImage(80, 80);
  enc::Encoder encoder(PixelFormat::TrueColour32());
  DecoderOptions options;
  options.jpegQuality = 8;  // ZYWRLE level 1
  dec->SetOptions(options);
  for (int32_t encoding : {kEncodingZYWRLE, kEncodingZRLE, kEncodingZYWRLE, kEncodingZRLE}) {
    fb->CreateLocalFramebuffer(80, 80);
    Bytes body;
    encoder.EncodeRect(encoding, img, Rect{0, 0, 80, 80}, body);
    Decode(0, 0, 80, 80, encoding, body);
    std::vector<uint32_t> got = fb->Snapshot();
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      for (int s = 0; s < 24; s += 8) {
        worst =
            std::max(worst, std::abs(int((got[i] >> s) & 255) - int((img.pixels[i] >> s) & 255)));
      }
    }
    EXPECT_EQ(worst, encoding == kEncodingZRLE ? 0 : 1) << encoding;
  }
}

// ---- Tiles in the 16-bit format, built by hand ----

// A 2-byte pixel of the 16-bit formats.
Bytes P16(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }

// A run length of len as its bytes: len - 1 in 255s and a last byte below 255.
Bytes RunBytes(int len) {
  Bytes out(size_t((len - 1) / 255), 255);
  out.push_back(uint8_t((len - 1) % 255));
  return out;
}

// Pixel values far apart in the format, so a wrong index shows.
uint32_t Value16(int i) { return (uint32_t(i) * 2654435761u >> 16) & 0xFFFF; }

class Zrle16Test : public ZrleTest {
 protected:
  void SetUp() override { Reset(80, 80, PixelFormat::FullColour()); }
  // Decodes a one-tile rectangle at (x, y) and checks it against want (row
  // by row) and that the pixels right of it and below it are untouched.
  void DecodeAndCheck(int x, int y, int w, int h, const Bytes& tile,
                      const std::vector<uint32_t>& wantValues) {
    Decode(x, y, w, h, kEncodingZRLE, Block(tile));
    PixelConverter conv(PixelFormat::FullColour());
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        ASSERT_EQ(At(x + i, y + j), conv.Convert(wantValues[size_t(j * w + i)]))
            << "pixel " << i << "," << j << " of " << w << "x" << h;
      }
      if (x + w < fb->width()) {
        EXPECT_EQ(At(x + w, y + j), G) << "right of row " << j;
      }
    }
    if (y + h < fb->height()) {
      EXPECT_EQ(Count(x, y + h, w, 1, G), w) << "row below";
    }
  }
};

TEST_F(Zrle16Test, PackedPalettesOfEveryIndexWidth) {
  struct {
    int p, w;
  } cases[] = {{2, 1}, {2, 9}, {3, 5}, {4, 63}, {5, 7}, {16, 64}, {17, 3}, {127, 33}};
  for (const auto& c : cases) {
    fb->CreateLocalFramebuffer(80, 80);
    const int h = 3, bits = c.p == 2 ? 1 : c.p <= 4 ? 2 : c.p <= 16 ? 4 : 8;
    Bytes tile{uint8_t(c.p)};
    for (int i = 0; i < c.p; ++i) tile = Cat({tile, P16(Value16(i))});
    std::vector<uint32_t> want;
    for (int y = 0; y < h; ++y) {
      Bytes row(size_t((c.w * bits + 7) / 8), 0);
      for (int x = 0; x < c.w; ++x) {
        int idx = (x * 7 + y * 3 + x * y) % c.p;
        row[size_t(x * bits / 8)] |= uint8_t(idx << (8 - bits - (x * bits) % 8));
        want.push_back(Value16(idx));
      }
      tile = Cat({tile, row});
    }
    SCOPED_TRACE(::testing::Message() << c.p << " colours, width " << c.w);
    DecodeAndCheck(3, 70, c.w, h, tile, want);
  }
}

TEST_F(Zrle16Test, RunsAcrossRowsInBothRunLengthForms) {
  // A 37 x 65 rectangle: a 37 x 64 tile of short runs, runs of 255 and 256
  // (two length bytes), runs of whole rows and single pixels up to its end,
  // then a solid 37 x 1 tile, so the first tile's last runs are read with
  // more data behind them.
  const int w = 37, n = w * 64;
  std::vector<int> lengths = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 255, 256, 37, 36};
  int total = 0;
  for (int len : lengths) total += len;
  for (int k = 0; total < n; ++k) {
    int len = k % 11 == 10 ? std::min(2 + k % 7, n - total) : 1;
    lengths.push_back(len);
    total += len;
  }
  const int p = 5;
  const Bytes lastTile = Cat({Bytes{1}, P16(Value16(999))});
  Bytes plain{0x80}, palette{uint8_t(0x80 | p)};
  for (int i = 0; i < p; ++i) palette = Cat({palette, P16(Value16(100 + i))});
  std::vector<uint32_t> wantPlain, wantPalette;
  for (size_t r = 0; r < lengths.size(); ++r) {
    int len = lengths[r], idx = int(r % p);
    plain = Cat({plain, P16(Value16(int(r))), RunBytes(len)});
    palette = len == 1 ? Cat({palette, Bytes{uint8_t(idx)}})
                       : Cat({palette, Bytes{uint8_t(0x80 | idx)}, RunBytes(len)});
    wantPlain.insert(wantPlain.end(), size_t(len), Value16(int(r)));
    wantPalette.insert(wantPalette.end(), size_t(len), Value16(100 + idx));
  }
  wantPlain.insert(wantPlain.end(), size_t(w), Value16(999));
  wantPalette.insert(wantPalette.end(), size_t(w), Value16(999));
  {
    SCOPED_TRACE("plain runs");
    DecodeAndCheck(10, 8, w, 65, Cat({plain, lastTile}), wantPlain);
  }
  fb->CreateLocalFramebuffer(80, 80);
  {
    SCOPED_TRACE("palette runs");
    DecodeAndCheck(10, 8, w, 65, Cat({palette, lastTile}), wantPalette);
  }
}

// ---- The inverse transform itself ----

TEST(ZywrleTest, HaarStepValues) {
  struct {
    int a, b, wantA, wantB;
  } cases[] = {{100, 50, 100, 50}, {-100, 50, -50, -100}, {50, 100, 100, -50}};
  for (const auto& c : cases) {
    int8_t a = int8_t(c.a), b = int8_t(c.b);
    ZywrleInverseHaar(a, b);
    EXPECT_EQ(a, c.wantA);
    EXPECT_EQ(b, c.wantB);
  }
}

TEST(ZywrleTest, ColourIsClamped) {
  // 2 x 2 at level 1: three zero high bands, then U = Y = V = 127.
  uint32_t tile[4] = {0, 0, 0, 0x7F7F7F}, work[4];
  ZywrleInverse(tile, 2, 2, 1, ZywrleVariant::k32, work);
  for (uint32_t p : tile) EXPECT_EQ(p, 0x00FF80FFu);
}

TEST(ZywrleTest, Level1Tile5x3KeepsItsSevenStripPixels) {
  uint32_t tile[15] = {0, 0, 0, 0, 0, 0, 0, 0, 101, 102, 103, 104, 105, 106, 107}, work[15];
  ZywrleInverse(tile, 5, 3, 1, ZywrleVariant::k32, work);
  const uint32_t g = 0x808080;  // all-zero coefficients are mid grey
  const uint32_t want[15] = {g, g, g, g, 101, g, g, g, g, 102, 103, 104, 105, 106, 107};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(tile[i], want[i]) << i;
}

TEST(ZywrleTest, Level3LeavesANarrowTileAsDecoded) {
  uint32_t tile[7 * 10], work[7 * 10];
  for (int i = 0; i < 70; ++i) tile[i] = uint32_t(i * 977);
  ZywrleInverse(tile, 7, 10, 3, ZywrleVariant::k16, work);
  for (int i = 0; i < 70; ++i) EXPECT_EQ(tile[i], uint32_t(i * 977));
}

TEST(ZywrleTest, SixteenBitCoefficientsUnpackAsTheirBitFields) {
  // Zero coefficients but for the LL U, Y and V fields at their largest.
  // 16-bit: V bits 11-15, Y bits 8-10 and 5-7, U bits 0-4.
  uint32_t tile[4] = {0, 0, 0, 0x7BEF}, work[4];
  ZywrleInverse(tile, 2, 2, 1, ZywrleVariant::k16, work);
  // U = V = 0x78 = 120, Y = 0x7C = 124: G' = 124 - 120 = 4; red and blue
  // 4 + 240 + 128 clamp to 255, green 132.
  for (uint32_t p : tile) EXPECT_EQ(p, uint32_t((31 << 11) | ((132 >> 2) << 5) | 31));
}

}  // namespace
}  // namespace zarvik::fb::testing
