// What the decoders keep for one session, shared by the decoder families.
#pragma once

#include <algorithm>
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

struct DecoderState;

// The drawing of one row of tiles, in the order the tiles give it: solid fills
// and raw tiles (pixel bytes kept as they came, converted when drawn).
// Subrectangles are kept as given, also where they reach beyond their tile.
class TileRowOps {
 public:
  void Clear() {
    ops_.clear();
    rawUsed_ = 0;
  }
  void Fill(int x, int y, int w, int h, uint32_t colour) {
    ops_.push_back(Op{x, y, w, h, colour, kFillOp});
  }
  // Room for the pixel bytes of a raw tile of w x h (`room` bytes, at least
  // w * h * bpp); valid until the next AddRaw.  SetRawRows trims the tile to
  // the rows really received.
  uint8_t* AddRaw(int x, int y, int w, int h, size_t room) {
    if (raw_.size() < rawUsed_ + room) raw_.resize(std::max(raw_.size() * 2, rawUsed_ + room));
    ops_.push_back(Op{x, y, w, h, 0, rawUsed_});
    uint8_t* p = raw_.data() + rawUsed_;
    rawUsed_ += room;
    return p;
  }
  void SetRawRows(int rows) { ops_.back().h = rows; }
  // Caller holds the bitmap lock.
  void Draw(DecoderState& s) const;

 private:
  static constexpr size_t kFillOp = ~size_t(0);
  struct Op {
    int x, y, w, h;
    uint32_t colour;
    size_t raw;  // offset of a raw tile's bytes, kFillOp for a fill
  };
  std::vector<Op> ops_;
  std::vector<uint8_t> raw_;
  size_t rawUsed_ = 0;
};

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
  TileRowOps tileRow;  // Hextile and ZlibHex

  // Tight.
  std::array<InflateStream, 4> tight;
  std::array<uint32_t, 256> tightPalette{};
  std::vector<uint16_t> tightPrevRow;
  std::vector<uint16_t> tightThisRow;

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
