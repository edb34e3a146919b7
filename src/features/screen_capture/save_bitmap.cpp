#include "screen_capture/save_bitmap.h"

#include <QImage>
#include <cstdio>
#include <iterator>
#include <memory>

#include "zarvik/common/byte_order.h"

namespace zarvik::ui {
namespace {

constexpr int kRedLevels = 6, kGreenLevels = 7, kBlueLevels = 6;

int Level(uint32_t channel, int levels) {
  return int((channel * uint32_t(levels - 1) + 127) / 255);
}

uint8_t CubeIndex(uint32_t c) {
  const int r = Level((c >> 16) & 0xFF, kRedLevels);
  const int g = Level((c >> 8) & 0xFF, kGreenLevels);
  const int b = Level(c & 0xFF, kBlueLevels);
  return uint8_t((r * kGreenLevels + g) * kBlueLevels + b);
}

// LZW codes packed low bit first into sub-blocks of at most 255 bytes.
class GifCodeWriter {
 public:
  explicit GifCodeWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Write(uint32_t code, int bits) {
    acc_ |= code << fill_;
    fill_ += bits;
    while (fill_ >= 8) {
      Byte(uint8_t(acc_));
      acc_ >>= 8;
      fill_ -= 8;
    }
  }
  void Finish() {
    if (fill_ > 0) Byte(uint8_t(acc_));
    if (!block_.empty()) Flush();
    out_.push_back(0);  // block terminator
  }

 private:
  void Byte(uint8_t b) {
    block_.push_back(b);
    if (block_.size() == 255) Flush();
  }
  void Flush() {
    out_.push_back(uint8_t(block_.size()));
    out_.insert(out_.end(), block_.begin(), block_.end());
    block_.clear();
  }
  std::vector<uint8_t>& out_;
  std::vector<uint8_t> block_;
  uint32_t acc_ = 0;
  int fill_ = 0;
};

}  // namespace

bool WriteGif(const std::vector<uint32_t>& pixels, int w, int h, const std::string& path) {
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || pixels.size() != size_t(w) * size_t(h))
    return false;
  // Header, colour table and descriptor, then 9 bits a pixel with a clear
  // code every 254 pixels, in sub-blocks of 255 bytes.
  const size_t codeBytes = (pixels.size() + pixels.size() / 254 + 2) * 9 / 8 + 1;
  std::vector<uint8_t> out;
  out.reserve(13 + 768 + 11 + codeBytes + codeBytes / 255 + 3);
  static constexpr uint8_t kSignature[] = {'G', 'I', 'F', '8', '9', 'a'};
  out.insert(out.end(), std::begin(kSignature), std::end(kSignature));
  auto le16 = [&](int v) {
    uint8_t le[2];
    StoreLE16(le, uint16_t(v));
    out.push_back(le[0]);
    out.push_back(le[1]);
  };
  le16(w);
  le16(h);
  out.insert(out.end(), {0xF7, 0, 0});  // a 256-entry global colour table
  for (int i = 0; i < 256; ++i) {
    const int r = i / (kGreenLevels * kBlueLevels), g = i / kBlueLevels % kGreenLevels,
              b = i % kBlueLevels;
    const bool used = i < kRedLevels * kGreenLevels * kBlueLevels;
    out.push_back(used ? uint8_t(r * 255 / (kRedLevels - 1)) : 0);
    out.push_back(used ? uint8_t(g * 255 / (kGreenLevels - 1)) : 0);
    out.push_back(used ? uint8_t(b * 255 / (kBlueLevels - 1)) : 0);
  }
  out.push_back(0x2C);
  le16(0);
  le16(0);
  le16(w);
  le16(h);
  out.push_back(0);
  // Every pixel goes out as its own 9-bit code, with a clear code before
  // the reader's table could grow to 10-bit codes: larger than a compressing
  // writer's output, but every reader decodes it the same way.
  constexpr uint32_t kClear = 256, kEnd = 257;
  constexpr int kBits = 9;
  constexpr int kRun = 254;
  out.push_back(8);  // minimum code size
  GifCodeWriter codes(out);
  int run = kRun;
  for (uint32_t p : pixels) {
    if (run == kRun) {
      codes.Write(kClear, kBits);
      run = 0;
    }
    codes.Write(CubeIndex(p), kBits);
    ++run;
  }
  codes.Write(kEnd, kBits);
  codes.Finish();
  out.push_back(0x3B);

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                       &std::fclose);
  if (!file) return false;
  return std::fwrite(out.data(), 1, out.size(), file.get()) == out.size() &&
         std::fflush(file.get()) == 0;
}

bool SaveBitmapAs(const std::vector<uint32_t>& pixels, int w, int h, const std::string& path,
                  int type, int quality) {
  if (type < 0 || type >= kImageTypes) return false;
  if (w <= 0 || h <= 0 || pixels.size() != size_t(w) * size_t(h)) return false;
  if (type == 3) return WriteGif(pixels, w, h, path);
  static const char* const kFormats[] = {"BMP", "JPEG", "PNG"};
  // The pixels stay where they are; QImage only reads them.
  const QImage image(reinterpret_cast<const uchar*>(pixels.data()), w, h, w * 4,
                     QImage::Format_RGB32);
  return image.save(QString::fromStdString(path), kFormats[type], type == 1 ? quality : -1);
}

}  // namespace zarvik::ui
