// Host-side encoders for every rectangle encoding the viewer decodes.  They
// turn a rectangle of a 0xFFRRGGBB source image into the wire bytes of one
// rectangle body in the client's pixel format, keeping the per-connection
// state a host keeps (zlib streams).  Used by the tests, the decoder benchmark
// and the host simulator.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "zarvik/framebuffer/framebuffer.h"
#include "zarvik/framebuffer/pixel_format.h"

namespace zarvik::enc {

using fb::PixelFormat;
using fb::Rect;

struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xFFRRGGBB, row-major
  Image() = default;
  Image(int w, int h, uint32_t fill = 0xFF000000u)
      : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}
  uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  uint32_t& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// A pixel value of the format for a colour: each component rounded to the
// format's maximum.
uint32_t PackPixel(const PixelFormat& pf, uint32_t colour);
// Appends a pixel value as bitsPerPixel/8 little-endian bytes.
void AppendPixel(const PixelFormat& pf, uint32_t value, std::vector<uint8_t>& out);
// Appends a 12- or 16-byte rectangle header.
void AppendRectHeader(int x, int y, int w, int h, int32_t encoding, std::vector<uint8_t>& out,
                      bool longHeader = false, uint8_t extra0 = 0);

enum class TightMode { kAuto, kFill, kJpeg, kCopy, kPalette, kGradient };

struct EncodeOptions {
  int compressLevel = 6;  // zlib level 0..9
  int jpegQuality = -1;   // 0..9 lets Tight use JPEG for many-coloured areas; -1 never
  TightMode tightMode = TightMode::kAuto;
  int zywrleLevel = 1;  // 1..3, the level the viewer derives from its quality
};

// Copies of the compressed data an encoder produced, per stream, so a
// benchmark can time inflate and libjpeg alone on exactly the same bytes.
struct EncoderTap {
  enum Stream {
    kZlib,
    kZlibHexRaw,
    kZlibHexTile,
    kTight0,
    kTight1,
    kTight2,
    kTight3,
    kZrle,
    kCount
  };
  std::vector<uint8_t> deflated[kCount];
  std::vector<std::vector<uint8_t>> jpegs;
};

class DeflateStream {
 public:
  explicit DeflateStream(int level = 6);
  ~DeflateStream();
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
  // Compresses data and flushes to a byte boundary (Z_SYNC_FLUSH), appending
  // the output.
  void Compress(const uint8_t* data, size_t n, std::vector<uint8_t>& out);
  void Reset();
  // The next output starts with a full flush: nothing after it refers to
  // data before it, so a reader can go on from any earlier output.
  void ForgetHistory() { forget_ = true; }
  // Every later output is also appended to *tap.
  void SetTap(std::vector<uint8_t>* tap) { tap_ = tap; }

 private:
  z_stream z_{};
  int level_;
  bool forget_ = false;
  std::vector<uint8_t>* tap_ = nullptr;
};

class Encoder {
 public:
  explicit Encoder(const PixelFormat& pf);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  void SetPixelFormat(const PixelFormat& pf) { pf_ = pf; }
  const PixelFormat& pixelFormat() const { return pf_; }
  EncodeOptions& options() { return options_; }

  // The rectangles a host sends to cover r in this encoding (CoRRE needs
  // 255 x 255 at most, Tight 2048 pixels wide and bounded data).
  static std::vector<Rect> Split(int32_t encoding, const Rect& r);

  // Appends the body of rectangle r of image in the encoding (0, 2, 4-10).
  void EncodeRect(int32_t encoding, const Image& image, const Rect& r, std::vector<uint8_t>& out);
  // CopyRect's body.
  static void EncodeCopyRect(int srcX, int srcY, std::vector<uint8_t>& out);

  // How many ZYWRLE tiles went as coefficients, and how many fell back to
  // plain run-length data because the transform would not bring them back.
  struct ZywrleStats {
    size_t transformed = 0, fallback = 0;
  };
  const ZywrleStats& zywrleStats() const { return zywrleStats_; }

  void SetTap(EncoderTap* tap);

  // Asks the viewer to reset Tight stream i with the next Tight rectangle.
  void ResetTightStream(int i);
  // Starts the ZRLE/ZYWRLE stream afresh, as the viewer does with its own
  // when it changes pixel format with one of them preferred.
  void ResetZrleStream() { zrle_.Reset(); }
  // Every compressed stream forgets what it has sent (DeflateStream::
  // ForgetHistory): updates encoded after this decode after any others that
  // followed the streams' start, which lets a host replay them in any order.
  void ForgetHistory();

 private:
  void Values(const Image& image, const Rect& r);  // pixel values of r into vals_
  void EncodeRaw(const Rect& r, std::vector<uint8_t>& out);
  void EncodeRRE(const Rect& r, bool compact, std::vector<uint8_t>& out);
  void EncodeHextile(const Rect& r, bool zlibHex, std::vector<uint8_t>& out);
  void EncodeZlib(const Rect& r, std::vector<uint8_t>& out);
  void EncodeTight(const Image& image, const Rect& r, std::vector<uint8_t>& out);
  void EncodeZRLE(const Rect& r, bool zywrle, std::vector<uint8_t>& out);

  PixelFormat pf_;
  EncodeOptions options_;
  std::vector<uint32_t> vals_;  // pixel values of the current rectangle
  int valsW_ = 0;
  DeflateStream zlib_;
  DeflateStream zlibHexRaw_;
  DeflateStream zlibHexTile_;
  std::array<std::unique_ptr<DeflateStream>, 4> tight_;
  int tightResets_ = 0;
  DeflateStream zrle_;
  uint32_t hexBg_ = 0, hexFg_ = 0;  // ZlibHex colours carried across rectangles
  bool hexColoursKnown_ = false;
  bool hexFgKnown_ = false;
  ZywrleStats zywrleStats_;
  EncoderTap* tap_ = nullptr;
};

// The forward ZYWRLE transform: pixel values (stride w) to the coefficient
// values in the order the viewer reads them.  variant: 16, 15 or 32.
void ZywrleForward(const uint32_t* pixels, int w, int h, int level, int variant,
                   uint32_t* coefficients);
// The pair step the viewer's Haar step undoes.
void ZywrleForwardHaar(int8_t& a, int8_t& b);

}  // namespace zarvik::enc
