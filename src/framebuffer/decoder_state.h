// What the decoders keep for one session, shared by the decoder families.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "grow_buffer.h"
#include "inflate_stream.h"
#include "zarvik/framebuffer/drawn_cursor.h"
#include "zarvik/framebuffer/framebuffer.h"
#include "zarvik/framebuffer/in_stream.h"
#include "zarvik/framebuffer/pixel_converter.h"
#include "zarvik/framebuffer/rectangle_decoder.h"
#include "zlib_in_stream.h"

namespace zarvik::fb {

struct DecoderState {
  explicit DecoderState(Framebuffer& f) : fb(f), cursor(f) {}

  Framebuffer& fb;
  PixelConverter conv;
  DecoderOptions options;
  RectangleDecoder::InvalidateFn invalidate;

  // The session's two growable buffers: payloads, and inflated or converted
  // data.
  GrowBuffer net{"bufsize expanded to %d\n", "Insufficient memory to allocate network buffer."};
  GrowBuffer dib{"zlibbufsize expanded to %d\n", "Insufficient memory to allocate zlib buffer."};
  std::vector<uint32_t> rowScratch;  // one clipped row of colours

  // Zlib and ZlibHex.
  InflateStream zlib;
  InflateStream zlibHexRaw;
  InflateStream zlibHexTile;
  uint32_t zlibHexBg = 0xFF000000u;
  uint32_t zlibHexFg = 0xFF000000u;

  // Tight.
  std::array<InflateStream, 4> tight;
  std::array<uint32_t, 256> tightPalette{};
  std::vector<uint16_t> tightPrevRow;
  std::vector<uint16_t> tightThisRow;
  std::vector<uint8_t> tightInput;  // one portion of compressed data

  // ZRLE / ZYWRLE.
  std::unique_ptr<ZlibInStream> zrle;
  std::vector<uint32_t> zrleTile;  // 64 x 64 pixel values
  std::vector<uint32_t> zywrleWork;

  DrawnCursor cursor;
};

// Writes the rows of one rectangle into the framebuffer: straight into the
// framebuffer's rows when the row lies wholly inside it, else through a scratch
// row that is copied clipped.  Used under the bitmap lock.
class RowWriter {
 public:
  RowWriter(DecoderState& s, int x, int w) : fb_(s.fb), scratch_(s.rowScratch), x_(x), w_(w) {
    inside_ = x >= 0 && x + w <= fb_.width();
    if (scratch_.size() < size_t(w)) scratch_.resize(size_t(w));
  }
  uint32_t* Begin(int y) {
    direct_ = inside_ && y >= 0 && y < fb_.height();
    return direct_ ? fb_.row(y) + x_ : scratch_.data();
  }
  void End(int y) {
    if (!direct_) fb_.PutPixels(x_, y, w_, 1, scratch_.data(), size_t(w_));
  }

 private:
  Framebuffer& fb_;
  std::vector<uint32_t>& scratch_;
  int x_, w_;
  bool inside_ = false;
  bool direct_ = false;
};

// Decoder families.
void DecodeRaw(DecoderState& s, const RectHeader& h, InStream& in);
void DecodeCopyRect(DecoderState& s, const RectHeader& h, InStream& in);
void DecodeRRE(DecoderState& s, const RectHeader& h, InStream& in, bool compact);
void DecodeHextile(DecoderState& s, const RectHeader& h, InStream& in);
void DecodeZlib(DecoderState& s, const RectHeader& h, InStream& in);
void DecodeZlibHex(DecoderState& s, const RectHeader& h, InStream& in);
void DecodeTight(DecoderState& s, const RectHeader& h, InStream& in);
void DecodeTightJpeg(DecoderState& s, const RectHeader& h, InStream& in);
void DecodeZRLE(DecoderState& s, const RectHeader& h, InStream& in);
void DecodeCursorShape(DecoderState& s, const RectHeader& h, InStream& in);

// Converts `rows` rows of `w` little-endian pixels (rowBytes apart) and writes
// them at (x, y).  Caller holds the bitmap lock.
void DrawPixelRows(DecoderState& s, int x, int y, int w, int rows, const uint8_t* src,
                   size_t rowBytes);

}  // namespace zarvik::fb
