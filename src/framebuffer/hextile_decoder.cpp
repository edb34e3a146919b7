// Hextile: 16 x 16 tiles, raw or background plus subrectangles, colours
// carried from tile to tile within the rectangle.
#include <algorithm>
#include <type_traits>

#include "decoder_state.h"
#include "hextile_tile.h"

namespace zarvik::fb {

void TileRowOps::Draw(DecoderState& s) const {
  const size_t bpp = size_t(s.conv.bytesPerPixel());
  for (const Op& op : ops_) {
    if (op.raw == kFillOp) {
      s.fb.FillSolid(op.x, op.y, op.w, op.h, op.colour);
    } else if (op.h > 0) {
      DrawPixelRows(s, op.x, op.y, op.w, op.h, raw_.data() + op.raw, size_t(op.w) * bpp);
    }
  }
}

void DecodeHextile(DecoderState& s, const RectHeader& h, InStream& in) {
  if (!s.conv.supported()) return;
  int bpp = s.conv.bytesPerPixel();
  // The network buffer is grown as it always was for Hextile; a tile's
  // subrectangle records are read into it behind the room of a raw tile.
  uint8_t* records = s.net.Ensure(size_t(512) * size_t(bpp) + 255 * 6) + 256 * bpp;
  // A tile that relies on colours no earlier tile of the rectangle set gets
  // black.
  uint32_t bg = 0xFF000000u, fg = 0xFF000000u;
  StreamReader rd{in};
  TileRowOps& ops = s.tileRow;
  for (int ty = h.y; ty < h.y + h.height; ty += 16) {
    int th = std::min(16, h.y + h.height - ty);
    DecodeTileRow(s, ops, [&] {
      for (int tx = h.x; tx < h.x + h.width; tx += 16) {
        int tw = std::min(16, h.x + h.width - tx);
        uint8_t sub;
        in.ReadExact(&sub, 1);
        if (sub & kHextileRaw) {
          size_t bytes = size_t(tw) * size_t(th) * size_t(bpp);
          in.ReadExact(ops.AddRaw(tx, ty, tw, th, bytes), bytes);
        } else {
          ApplyHextileBody(s, sub, tx, ty, tw, th, rd, bg, fg, records, ops);
        }
      }
    });
  }
}

}  // namespace zarvik::fb
