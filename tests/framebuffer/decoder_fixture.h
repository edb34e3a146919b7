// A small framebuffer with a decoder over it, fed hand-made rectangle bodies.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "zarvik/common/log.h"
#include "zarvik/framebuffer/framebuffer.h"
#include "zarvik/framebuffer/in_stream.h"
#include "zarvik/framebuffer/rectangle_decoder.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik::fb::testing {

inline constexpr uint32_t kGrey = Framebuffer::kBackground;
inline constexpr uint32_t kBlack = 0xFF000000u;
inline constexpr uint32_t kWhite = 0xFFFFFFFFu;
inline constexpr uint32_t kRed = 0xFFFF0000u;
inline constexpr uint32_t kGreen = 0xFF00FF00u;
inline constexpr uint32_t kBlue = 0xFF0000FFu;

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A 32-bit pixel value (red in bits 16-23) as 4 little-endian bytes.
inline Bytes Px32(uint32_t colour) {
  return {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16), 0};
}

// Sends the developer log to a file for the object's lifetime.
class LogCapture {
 public:
  LogCapture() {
    Log::Get().SetLevel(10);
    Log::Get().SetMode(Log::kToFile);
    Log::Get().SetFile((dir_ / "log.txt").string(), false);
  }
  ~LogCapture() {
    Log::Get().SetMode(Log::kToDebug);
    Log::Get().SetLevel(0);
  }
  std::string Text() const { return zarvik::testing::ReadFile(dir_ / "log.txt"); }
  // The log file ends its lines in CR LF.
  bool Has(std::string line) const {
    if (!line.empty() && line.back() == '\n') line.insert(line.size() - 1, "\r");
    return Text().find(line) != std::string::npos;
  }

 private:
  zarvik::testing::ScratchDir dir_;
};

class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(8, 8); }

  void Reset(int w, int h, const PixelFormat& pf = PixelFormat::TrueColour32()) {
    fb = std::make_unique<Framebuffer>();
    fb->CreateLocalFramebuffer(w, h);
    dec = std::make_unique<RectangleDecoder>(*fb);
    dec->SetPixelFormat(pf);
    dec->SetInvalidateCallback([this](const Rect& r) { invalidated.push_back(r); });
  }

  // Decodes one rectangle from `body`; checks the body was consumed exactly.
  void Decode(int x, int y, int w, int h, int32_t encoding, const Bytes& body) {
    MemoryInStream in(body);
    dec->DecodeRectangle(Header(x, y, w, h, encoding), in);
    EXPECT_EQ(in.remaining(), 0u) << "rectangle body not consumed exactly";
  }

  static RectHeader Header(int x, int y, int w, int h, int32_t encoding) {
    RectHeader hd;
    hd.x = uint16_t(x);
    hd.y = uint16_t(y);
    hd.width = uint16_t(w);
    hd.height = uint16_t(h);
    hd.encoding = encoding;
    return hd;
  }

  // The framebuffer as rows of colours.
  std::vector<std::vector<uint32_t>> Rows() {
    std::vector<uint32_t> snap = fb->Snapshot();
    std::vector<std::vector<uint32_t>> rows;
    for (int y = 0; y < fb->height(); ++y) {
      rows.emplace_back(snap.begin() + y * fb->width(), snap.begin() + (y + 1) * fb->width());
    }
    return rows;
  }

  uint32_t At(int x, int y) { return fb->Snapshot()[size_t(y) * fb->width() + x]; }

  // Counts pixels of the area equal to colour.
  int Count(int x, int y, int w, int h, uint32_t colour) {
    std::vector<uint32_t> snap = fb->Snapshot();
    int n = 0;
    for (int j = y; j < y + h; ++j) {
      for (int i = x; i < x + w; ++i) n += snap[size_t(j) * fb->width() + i] == colour;
    }
    return n;
  }

  std::unique_ptr<Framebuffer> fb;
  std::unique_ptr<RectangleDecoder> dec;
  std::vector<Rect> invalidated;
};

}  // namespace zarvik::fb::testing
