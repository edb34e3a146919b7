#include "zarvik/framebuffer/pixel_format.h"

#include <gtest/gtest.h>

#include "zarvik/framebuffer/pixel_converter.h"

namespace zarvik::fb {
namespace {

TEST(PixelFormatTest, ParsesAndSerialisesTheWireRecord) {
  const uint8_t wire[16] = {16, 16, 1, 1, 0, 63, 0, 31, 0, 31, 0, 6, 11, 9, 9, 9};
  PixelFormat pf = PixelFormat::Parse(wire);
  EXPECT_EQ(pf, PixelFormat::FullColour());
  uint8_t out[16];
  pf.Serialise(out);
  const uint8_t want[16] = {16, 16, 1, 1, 0, 63, 0, 31, 0, 31, 0, 6, 11, 0, 0, 0};
  EXPECT_EQ(0, memcmp(out, want, 16));
}

struct ConvertCase {
  const char* name;
  PixelFormat pf;
  uint32_t value;
  uint32_t colour;
};

PixelFormat Odd(uint8_t bpp, uint16_t max, uint8_t rs, uint8_t gs, uint8_t bs) {
  PixelFormat pf;
  pf.bitsPerPixel = bpp;
  pf.redMax = pf.greenMax = pf.blueMax = max;
  pf.redShift = rs;
  pf.greenShift = gs;
  pf.blueShift = bs;
  return pf;
}

class ConvertTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertTest, ScalesEachComponentTo8Bits) {
  const ConvertCase& c = GetParam();
  PixelConverter conv(c.pf);
  EXPECT_EQ(conv.Convert(c.value), c.colour);
  uint8_t le[4] = {uint8_t(c.value), uint8_t(c.value >> 8), uint8_t(c.value >> 16),
                   uint8_t(c.value >> 24)};
  EXPECT_EQ(conv.ReadPixel(le), c.colour);
  uint32_t row[1];
  conv.ConvertRow(le, row, 1);
  EXPECT_EQ(row[0], c.colour);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ConvertTest,
    ::testing::Values(
        // 3-3-2: red 5 of 7 -> 5*255/7 = 182, green 2 of 7 -> 72, blue 3 of 3 -> 255.
        ConvertCase{"colours256", PixelFormat::Colours256(), 5 | (2 << 3) | (3 << 6), 0xFFB648FF},
        // 1-1-1: only full or nothing.
        ConvertCase{"colours8", PixelFormat::Colours8(), 0b101, 0xFFFF00FF},
        // 2-2-2: red 1 of 3 -> 85, green 2 of 3 -> 170, blue 3 -> 255.
        ConvertCase{"colours64", PixelFormat::Colours64(), (1 << 4) | (2 << 2) | 3, 0xFF55AAFF},
        // Full colour: red 6 bits at 0, green 5 at 6, blue 5 at 11;
        // 32*255/63 = 129, 16*255/31 = 131, 31 -> 255.
        ConvertCase{"fullColour", PixelFormat::FullColour(), 32 | (16 << 6) | (31 << 11),
                    0xFF8183FF},
        ConvertCase{"true32", PixelFormat::TrueColour32(), 0x00123456, 0xFF123456},
        // Bytes swapped round: red in byte 0.
        ConvertCase{"bgr32", Odd(32, 255, 0, 8, 16), 0x00123456, 0xFF563412},
        // 10 bits per component: 512*255/1023 = 127.
        ConvertCase{"ten32", Odd(32, 1023, 20, 10, 0), (512u << 20) | (1023u << 10), 0xFF7FFF00},
        // A maximum of 0 gives 0 instead of a division by zero.
        ConvertCase{"zeroMax", Odd(16, 0, 0, 0, 0), 0xFFFF, 0xFF000000},
        // Shift counts act modulo 32: 40 works as 8.
        ConvertCase{"shift40", Odd(32, 255, 40, 16, 0), 0x00AB0000 | 0x1200 | 0x34, 0xFF12AB34}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertTest, OnlyEightSixteenAndThirtyTwoBitsAreDecodable) {
  for (int bpp : {1, 4, 15, 24, 64}) {
    PixelFormat pf;
    pf.bitsPerPixel = uint8_t(bpp);
    EXPECT_FALSE(PixelConverter(pf).supported()) << bpp;
  }
  for (int bpp : {8, 16, 32}) {
    PixelFormat pf;
    pf.bitsPerPixel = uint8_t(bpp);
    EXPECT_TRUE(PixelConverter(pf).supported()) << bpp;
  }
}

}  // namespace
}  // namespace zarvik::fb
