#include "zarvik/framebuffer/pixel_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Rows of 16-bit pixels go through vector arithmetic where the processor has
// it, eight or sixteen at a time, with the rest of a row pixel by pixel.
// Every pixel value must come out as the component formula says, wherever it
// sits in a row, and nothing may be written past the row.
struct Rows16Case {
  const char* name;
  PixelFormat pf;
  bool vector;  // whether the format can take the vector path
};

uint32_t Reference16(const PixelFormat& pf, uint32_t v) {
  auto comp = [v](unsigned shift, uint32_t max) {
    return max == 0 ? 0u : ((v >> (shift & 31)) & max) * 255 / max;
  };
  return 0xFF000000u | (comp(pf.redShift, pf.redMax) << 16) |
         (comp(pf.greenShift, pf.greenMax) << 8) | comp(pf.blueShift, pf.blueMax);
}

PixelFormat Make16(uint16_t rmax, uint8_t rs, uint16_t gmax, uint8_t gs, uint16_t bmax,
                   uint8_t bs) {
  PixelFormat pf;
  pf.bitsPerPixel = 16;
  pf.depth = 16;
  pf.redMax = rmax;
  pf.redShift = rs;
  pf.greenMax = gmax;
  pf.greenShift = gs;
  pf.blueMax = bmax;
  pf.blueShift = bs;
  return pf;
}

class Rows16Test : public ::testing::TestWithParam<Rows16Case> {};

TEST_P(Rows16Test, EveryValueAtEveryPlaceInARow) {
  const Rows16Case& c = GetParam();
  PixelConverter conv(c.pf);
#if defined(__x86_64__)
  EXPECT_EQ(conv.vectorRows16(), c.vector);
#endif
  std::vector<uint8_t> src(2 * 65536 + 64);
  for (uint32_t v = 0; v < 65536 + 32; ++v) {
    src[2 * v] = uint8_t(v);
    src[2 * v + 1] = uint8_t(v >> 8);
  }
  constexpr uint32_t kSentinel = 0x12345678;
  std::vector<uint32_t> dst(65536 + 1, kSentinel);
  conv.ConvertRow(src.data(), dst.data(), 65536);
  for (uint32_t v = 0; v < 65536; ++v) {
    ASSERT_EQ(dst[v], Reference16(c.pf, v)) << "value " << v;
  }
  EXPECT_EQ(dst[65536], kSentinel);
  // Short rows at odd starting values: the vector blocks and the tail.
  for (size_t start : {0, 1, 7, 40001}) {
    for (size_t n = 0; n <= 40; ++n) {
      std::vector<uint32_t> row(n + 1, kSentinel);
      conv.ConvertRow(src.data() + 2 * start, row.data(), n);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(row[i], Reference16(c.pf, uint32_t(start + i))) << start << " " << n << " " << i;
      }
      ASSERT_EQ(row[n], kSentinel) << "written past a row of " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, Rows16Test,
                         ::testing::Values(
                             // The viewer's own: red 6 bits at 0, green 5 at 6, blue 5 at 11.
                             Rows16Case{"fullColour", PixelFormat::FullColour(), true},
                             Rows16Case{"rgb565", Make16(31, 11, 63, 5, 31, 0), true},
                             Rows16Case{"rgb555", Make16(31, 10, 31, 5, 31, 0), true},
                             Rows16Case{"bgr565", Make16(31, 0, 63, 5, 31, 11), true},
                             Rows16Case{"rgb444", Make16(15, 8, 15, 4, 15, 0), true},
                             Rows16Case{"tiny", Make16(1, 15, 3, 3, 7, 0), true},
                             // Maxima that are not all-ones masks pick scattered bits.
                             Rows16Case{"oddMaxima", Make16(5, 0, 100, 4, 200, 8), true},
                             // A component of maximum 0 is always 0; shifts of 16 and more leave
                             // nothing, except that they count modulo 32.
                             Rows16Case{"zeroAndFarShifts", Make16(0, 3, 255, 20, 255, 40), true},
                             // Components wider than a byte, up to the whole value.
                             Rows16Case{"wide", Make16(1023, 6, 65535, 0, 4095, 2), true},
                             // No exact multiplier exists for 211: the table serves these rows.
                             Rows16Case{"tableOnly", Make16(211, 0, 31, 8, 31, 11), false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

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
