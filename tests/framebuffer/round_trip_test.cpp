// Every encoder against the decoders: three images in 8-, 16- and 32-bit
// formats decode back to the original as the format represents it (lossless
// encodings exactly; JPEG and ZYWRLE within stated error bounds).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "zarvik/encoders/encoder.h"
#include "zarvik/encoders/test_images.h"
#include "zarvik/framebuffer/encodings.h"
#include "zarvik/framebuffer/pixel_converter.h"
#include "zarvik/framebuffer/rectangle_decoder.h"

namespace zarvik::fb {
namespace {

using enc::Encoder;
using enc::Image;

struct Format {
  const char* name;
  PixelFormat pf;
};

PixelFormat Rgb565() {
  PixelFormat pf;
  pf.bitsPerPixel = 16;
  pf.depth = 16;
  pf.redMax = 31;
  pf.greenMax = 63;
  pf.blueMax = 31;
  pf.redShift = 11;
  pf.greenShift = 5;
  pf.blueShift = 0;
  return pf;
}

// A 32-bit format whose colours are not in the usual bytes, so the general
// conversion (and ZRLE's 4-byte pixels) is exercised.
PixelFormat Odd32() {
  PixelFormat pf;
  pf.bitsPerPixel = 32;
  pf.depth = 30;
  pf.redMax = 1023;
  pf.greenMax = 1023;
  pf.blueMax = 1023;
  pf.redShift = 0;
  pf.greenShift = 10;
  pf.blueShift = 20;
  return pf;
}

const Format kFormats[] = {
    {"8bit", PixelFormat::Colours256()},
    {"16bit", PixelFormat::FullColour()},
    {"32bit", PixelFormat::TrueColour32()},
    {"rgb565", Rgb565()},
    {"odd32", Odd32()},
};

std::vector<Image> Images() {
  return {enc::MakeDesktopImage(150, 97), enc::MakeTextImage(150, 97),
          enc::MakePhotoImage(150, 97)};
}

// Encodes every image in turn as one update each, through one encoder and one
// decoder (so stream state carries across), and returns the decoded frames.
std::vector<std::vector<uint32_t>> RoundTrip(int32_t encoding, const PixelFormat& pf,
                                             const std::vector<Image>& images,
                                             const enc::EncodeOptions& options,
                                             const DecoderOptions& decOptions = {},
                                             Encoder::ZywrleStats* stats = nullptr) {
  Encoder encoder(pf);
  encoder.options() = options;
  Framebuffer fb;
  fb.CreateLocalFramebuffer(images[0].width, images[0].height);
  RectangleDecoder dec(fb);
  dec.SetPixelFormat(pf);
  dec.SetOptions(decOptions);
  std::vector<std::vector<uint32_t>> frames;
  for (const Image& img : images) {
    std::vector<uint8_t> wire;
    auto rects = Encoder::Split(encoding, Rect{0, 0, img.width, img.height});
    for (const Rect& r : rects) {
      enc::AppendRectHeader(r.x, r.y, r.w, r.h, encoding, wire);
      encoder.EncodeRect(encoding, img, r, wire);
    }
    MemoryInStream in(wire);
    for (size_t i = 0; i < rects.size(); ++i) {
      uint8_t hb[12];
      in.ReadExact(hb, 12);
      EXPECT_TRUE(dec.DecodeRectangle(RectHeader::Parse(hb, false), in));
    }
    EXPECT_EQ(in.remaining(), 0u);
    frames.push_back(fb.Snapshot());
  }
  if (stats) *stats = encoder.zywrleStats();
  return frames;
}

std::vector<uint32_t> Expected(const Image& img, const PixelFormat& pf) {
  PixelConverter conv(pf);
  std::vector<uint32_t> out(img.pixels.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = conv.Convert(enc::PackPixel(pf, img.pixels[i]));
  return out;
}

// Largest component error; also the mean and the 99th percentile.
int MaxComponentError(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, double* mean,
                      int* p99 = nullptr) {
  std::vector<int> errors;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    for (int s = 0; s < 24; s += 8) {
      int d = std::abs(int((a[i] >> s) & 0xFF) - int((b[i] >> s) & 0xFF));
      errors.push_back(d);
      sum += d;
    }
  }
  std::sort(errors.begin(), errors.end());
  *mean = sum / double(errors.size());
  if (p99) *p99 = errors[errors.size() * 99 / 100];
  return errors.back();
}

struct LosslessCase {
  const char* name;
  int32_t encoding;
  enc::TightMode tight;
};

const LosslessCase kLossless[] = {
    {"Raw", kEncodingRaw, enc::TightMode::kAuto},
    {"RRE", kEncodingRRE, enc::TightMode::kAuto},
    {"CoRRE", kEncodingCoRRE, enc::TightMode::kAuto},
    {"Hextile", kEncodingHextile, enc::TightMode::kAuto},
    {"Zlib", kEncodingZlib, enc::TightMode::kAuto},
    {"ZlibHex", kEncodingZlibHex, enc::TightMode::kAuto},
    {"TightAuto", kEncodingTight, enc::TightMode::kAuto},
    {"TightCopy", kEncodingTight, enc::TightMode::kCopy},
    {"TightPalette", kEncodingTight, enc::TightMode::kPalette},
    {"TightGradient", kEncodingTight, enc::TightMode::kGradient},
    {"ZRLE", kEncodingZRLE, enc::TightMode::kAuto},
};

class LosslessRoundTrip : public ::testing::TestWithParam<std::tuple<LosslessCase, Format>> {};

TEST_P(LosslessRoundTrip, DecodesBackExactly) {
  const auto& [c, f] = GetParam();
  enc::EncodeOptions options;
  options.tightMode = c.tight;
  auto images = Images();
  // Palette mode needs few colours: give it a posterised copy of each image.
  if (c.tight == enc::TightMode::kPalette) {
    for (Image& img : images) {
      for (uint32_t& p : img.pixels) p &= 0xFFC0C0C0u;
    }
  }
  auto frames = RoundTrip(c.encoding, f.pf, images, options);
  for (size_t i = 0; i < images.size(); ++i) {
    auto want = Expected(images[i], f.pf);
    size_t bad = 0;
    for (size_t k = 0; k < want.size(); ++k) bad += want[k] != frames[i][k];
    EXPECT_EQ(bad, 0u) << "image " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(AllEncoders, LosslessRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kLossless),
                                            ::testing::ValuesIn(kFormats)),
                         [](const auto& testInfo) {
                           return std::string(std::get<0>(testInfo.param).name) + "_" +
                                  std::get<1>(testInfo.param).name;
                         });

class JpegRoundTrip : public ::testing::TestWithParam<Format> {};

// Tight JPEG at the highest quality: the mean error per component stays
// under 2.5 and 99 % of components are within 40 (sharp coloured text edges
// lose more to chroma subsampling).
TEST_P(JpegRoundTrip, WithinBound) {
  enc::EncodeOptions options;
  options.tightMode = enc::TightMode::kJpeg;
  options.jpegQuality = 9;
  auto images = Images();
  auto frames = RoundTrip(kEncodingTight, GetParam().pf, images, options);
  for (size_t i = 0; i < images.size(); ++i) {
    double mean;
    int p99;
    MaxComponentError(images[i].pixels, frames[i], &mean, &p99);
    EXPECT_LE(mean, 2.5) << "image " << i;
    EXPECT_LE(p99, 40) << "image " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, JpegRoundTrip, ::testing::ValuesIn(kFormats),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct ZywrleCase {
  Format format;
  int level;
  int maxError;
  double maxMean;
};

class ZywrleRoundTrip : public ::testing::TestWithParam<ZywrleCase> {};

TEST_P(ZywrleRoundTrip, WithinBound) {
  const ZywrleCase& c = GetParam();
  enc::EncodeOptions options;
  options.zywrleLevel = c.level;
  DecoderOptions decOptions;
  decOptions.enableJpeg = true;
  decOptions.jpegQuality = c.level == 3 ? 0 : c.level == 2 ? 4 : 8;
  auto images = Images();
  Encoder::ZywrleStats stats;
  auto frames = RoundTrip(kEncodingZYWRLE, c.format.pf, images, options, decOptions, &stats);
  if (c.format.pf.bitsPerPixel > 8) {
    // Most tiles really travel as coefficients.
    EXPECT_GT(stats.transformed, 3 * stats.fallback);
  }
  for (size_t i = 0; i < images.size(); ++i) {
    double mean;
    int worst = MaxComponentError(Expected(images[i], c.format.pf), frames[i], &mean);
    EXPECT_LE(worst, c.maxError) << "image " << i;
    EXPECT_LE(mean, c.maxMean) << "image " << i;
  }
}

// 32-bit coefficients are exact but for the colour transform's halved
// differences; the 16-bit forms keep 5 or 6 bits of each coefficient.
INSTANTIATE_TEST_SUITE_P(Levels, ZywrleRoundTrip,
                         ::testing::Values(ZywrleCase{kFormats[2], 1, 1, 0.5},
                                           ZywrleCase{kFormats[2], 2, 1, 0.5},
                                           ZywrleCase{kFormats[2], 3, 1, 0.5},
                                           ZywrleCase{{"rgb565", Rgb565()}, 1, 64, 4.0},
                                           ZywrleCase{{"rgb565", Rgb565()}, 3, 96, 6.0},
                                           ZywrleCase{kFormats[0], 2, 0, 0.0}),
                         [](const auto& testInfo) {
                           return std::string(testInfo.param.format.name) + "_level" +
                                  std::to_string(testInfo.param.level);
                         });

}  // namespace
}  // namespace zarvik::fb
