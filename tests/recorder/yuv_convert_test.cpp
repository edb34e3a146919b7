// The screen-to-YUV 4:2:0 conversion: the plain loop gives BT.601's
// limited-range values, and the vector path the very same bytes for every
// width, stride and picture, without writing past a row's end.
#include "zarvik/recorder/yuv_convert.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zarvik::recorder {
namespace {

using Converter = void (*)(const uint8_t*, int, int, int, const Yuv420Planes&);

// A BGR0 picture whose rows may be longer than its pixels.
struct Bgr0Picture {
  int width, height, stride;
  std::vector<uint8_t> bytes;
  Bgr0Picture(int w, int h, int s, const std::function<std::array<uint8_t, 4>(int, int)>& pixel)
      : width(w), height(h), stride(s), bytes(size_t(s) * h, 0x5A) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const auto p = pixel(x, y);
        for (int i = 0; i < 4; ++i) bytes[size_t(y) * s + 4 * x + i] = p[i];
      }
  }
};

// Output planes with a few bytes of padding after each row, filled with a
// marker, so a write past the row's end shows.
struct Planes {
  std::vector<uint8_t> y, u, v;
  Yuv420Planes view;
  Planes(int width, int height) {
    view.yStride = width + 7;
    view.uStride = width / 2 + 5;
    view.vStride = width / 2 + 3;
    y.assign(size_t(view.yStride) * height, 0xA5);
    u.assign(size_t(view.uStride) * (height / 2), 0xA5);
    v.assign(size_t(view.vStride) * (height / 2), 0xA5);
    view.y = y.data();
    view.u = u.data();
    view.v = v.data();
  }
};

Planes Convert(Converter convert, const Bgr0Picture& picture) {
  Planes planes(picture.width, picture.height);
  convert(picture.bytes.data(), picture.stride, picture.width, picture.height, planes.view);
  return planes;
}

// Uniform pictures and one made of 2x2 blocks of red and three black pixels
// (whose chroma is the rounded block mean), through the plain loop and the
// path the recorder takes on this processor.
TEST(Bgr0ToYuv420, GivesLimitedRangeBt601Values) {
  using Pixel = std::array<uint8_t, 4>;
  struct Case {
    std::string name;
    Pixel colour;     // B, G, R, unused
    bool quarter;     // the colour only at each block's top left, black elsewhere
    uint8_t y, u, v;  // luma of the colour, chroma of each block
  };
  const Case cases[] = {
      {"black", {0, 0, 0, 0}, false, 16, 128, 128},
      {"white", {255, 255, 255, 0}, false, 235, 128, 128},
      {"red", {0, 0, 255, 0}, false, 82, 90, 240},
      {"green", {0, 255, 0, 0}, false, 144, 54, 34},
      {"blue", {255, 0, 0, 0}, false, 41, 240, 110},
      {"grey, unused byte set", {128, 128, 128, 255}, false, 126, 128, 128},
      // Mean red (255 + 2) / 4 = 64.
      {"red in a quarter", {0, 0, 255, 0}, true, 82, 119, 156},
  };
  for (const auto& [name, path] : {std::pair{"plain", Converter(ConvertBgr0ToYuv420Scalar)},
                                   std::pair{"chosen", Converter(ConvertBgr0ToYuv420)}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " path, " + c.name);
      auto coloured = [&](int x, int y) { return !c.quarter || (x % 2 == 0 && y % 2 == 0); };
      const Bgr0Picture picture(64, 4, 64 * 4, [&](int x, int y) {
        return coloured(x, y) ? c.colour : Pixel{0, 0, 0, 0};
      });
      const Planes out = Convert(path, picture);
      for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
          ASSERT_EQ(out.y[size_t(y) * out.view.yStride + x], coloured(x, y) ? c.y : 16)
              << "luma at " << x << "," << y;
      for (int y = 0; y < picture.height / 2; ++y)
        for (int x = 0; x < picture.width / 2; ++x) {
          ASSERT_EQ(out.u[size_t(y) * out.view.uStride + x], c.u) << "U at " << x << "," << y;
          ASSERT_EQ(out.v[size_t(y) * out.view.vStride + x], c.v) << "V at " << x << "," << y;
        }
    }
  }
}

TEST(Bgr0ToYuv420Avx2, SameBytesAsThePlainLoop) {
  if (!HaveAvx2Converter()) GTEST_SKIP() << "this processor has no AVX2";
  using Pixel = std::array<uint8_t, 4>;
  std::mt19937 random(20261216);
  struct Kind {
    std::string name;
    std::function<Pixel(int, int)> pixel;
  };
  std::vector<Kind> kinds = {
      {"random",
       [&](int, int) {
         const uint32_t r = random();
         return Pixel{uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16), uint8_t(r >> 24)};
       }},
      {"all 0",
       [](int, int) {
         return Pixel{0, 0, 0, 0};
       }},
      {"all 255",
       [](int, int) {
         return Pixel{255, 255, 255, 255};
       }},
  };
  // One channel ramping through every value while the others sit at an
  // extreme: the weights' largest sums of either sign.
  for (int channel = 0; channel < 3; ++channel)
    for (uint8_t others : {uint8_t(0), uint8_t(255)})
      kinds.push_back(
          {"ramp of channel " + std::to_string(channel) + ", others " + std::to_string(others),
           [channel, others](int x, int y) {
             Pixel p{others, others, others, 0};
             p[channel] = uint8_t(x * 5 + y * 3);
             return p;
           }});

  std::vector<int> widths;
  for (int w = 2; w <= 70; w += 2) widths.push_back(w);  // every tail after 0, 1 and 2 blocks
  widths.push_back(1920);
  for (const Kind& kind : kinds)
    for (int width : widths)
      for (int padding : {0, 36}) {
        SCOPED_TRACE(kind.name + ", width " + std::to_string(width) + ", stride width*4+" +
                     std::to_string(padding));
        const Bgr0Picture picture(width, 6, width * 4 + padding, kind.pixel);
        const Planes plain = Convert(ConvertBgr0ToYuv420Scalar, picture);
        const Planes vector = Convert(ConvertBgr0ToYuv420Avx2, picture);
        ASSERT_EQ(vector.y, plain.y);
        ASSERT_EQ(vector.u, plain.u);
        ASSERT_EQ(vector.v, plain.v);
      }
}

}  // namespace
}  // namespace zarvik::recorder
