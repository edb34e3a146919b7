// Hextile: 16 x 16 tiles, raw or background plus subrectangles, colours
// carried from tile to tile within the rectangle.
#include <algorithm>
#include <type_traits>

#include "decoder_state.h"
#include "hextile_tile.h"

namespace zarvik::fb {

void DecodeHextile(DecoderState& s, const RectHeader& h, InStream& in) {
  if (!s.conv.supported()) return;
  int bpp = s.conv.bytesPerPixel();
  // Room for a raw tile, and behind it for a tile's subrectangle records.
  uint8_t* buf = s.net.Ensure(size_t(512) * size_t(bpp) + 255 * 6);
  uint8_t* records = buf + 256 * bpp;
  // A tile that relies on colours no earlier tile of the rectangle set gets
  // black.
  uint32_t bg = 0xFF000000u, fg = 0xFF000000u;
  StreamReader rd{in};
  for (int ty = h.y; ty < h.y + h.height; ty += 16) {
    int th = std::min(16, h.y + h.height - ty);
    DrawBatch batch(s.fb);
    for (int tx = h.x; tx < h.x + h.width; tx += 16) {
      int tw = std::min(16, h.x + h.width - tx);
      uint8_t sub;
      in.ReadExact(&sub, 1);
      if (sub & kHextileRaw) {
        in.ReadExact(buf, size_t(tw) * size_t(th) * size_t(bpp));
        DrawPixelRows(s, tx, ty, tw, th, buf, size_t(tw) * size_t(bpp));
      } else {
        ApplyHextileBody(s, sub, tx, ty, tw, th, rd, bg, fg, records);
      }
    }
  }
}

}  // namespace zarvik::fb
