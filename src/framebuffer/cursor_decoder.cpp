// Cursor-shape pseudo-rectangles (monochrome and colour).
#include "decoder_state.h"
#include "zarvik/common/log.h"

namespace zarvik::fb {

namespace {
// Shapes beyond this many pixels are read and dropped rather than kept.
constexpr uint64_t kMaxCursorPixels = 256 * 256;
}  // namespace

// Takes the current cursor away first, so an empty or dropped shape leaves none drawn. The payload
// holds the colours, then a mask of one bit per pixel, highest bit leftmost; a monochrome shape
// sends two RGB triples and a bitmap instead of pixels.
void DecodeCursorShape(DecoderState& s, const RectHeader& h, InStream& in) {
  int w = h.width, ht = h.height;
  Log::Get().Print(6, "Receiving cursor shape update, cursor %dx%d\n", w, ht);
  uint64_t bytesPerRow = (uint64_t(w) + 7) / 8;
  uint64_t maskLen = uint64_t(ht) * bytesPerRow;
  s.cursor.FreeDrawnCursor();
  uint64_t pixels = uint64_t(w) * uint64_t(ht);
  if (pixels == 0) return;
  bool mono = h.encoding == -240;
  // Bitmap rows are padded to whole bytes: a 10x3 shape has 2 bytes per row and maskLen 6, so 18
  // bytes in monochrome and 6 + 120 = 126 at 32 bits per pixel.
  uint64_t payload =
      mono ? 2 * maskLen + 6 : maskLen + pixels * uint64_t(s.conv.format().bitsPerPixel / 8);
  if (s.options.ignoreShapeUpdates || pixels > kMaxCursorPixels || (!mono && !s.conv.supported())) {
    if (pixels > kMaxCursorPixels) {
      Log::Get().Print(1, "Cursor shape %dx%d too large, ignored\n", w, ht);
    }
    // The bytes of a dropped shape must still be consumed, or the next read would start inside
    // this payload.
    in.Skip(payload);
    return;
  }
  std::vector<uint32_t> colours(pixels);
  uint8_t* buf = s.net.Ensure(size_t(payload));
  in.ReadExact(buf, size_t(payload));
  const uint8_t* p = buf;
  if (mono) {
    uint32_t fg = 0xFF000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    uint32_t bg = 0xFF000000u | (uint32_t(p[3]) << 16) | (uint32_t(p[4]) << 8) | p[5];
    p += 6;
    for (int y = 0; y < ht; ++y) {
      for (int x = 0; x < w; ++x) {
        bool bit = (p[size_t(y) * bytesPerRow + size_t(x / 8)] >> (7 - x % 8)) & 1;
        colours[size_t(y) * w + x] = bit ? fg : bg;
      }
    }
    // Steps over the colour bitmap to the mask.
    p += maskLen;
  } else {
    s.conv.ConvertRow(p, colours.data(), size_t(pixels));
    p += pixels * size_t(s.conv.bytesPerPixel());
  }
  std::vector<uint8_t> mask(pixels);
  for (int y = 0; y < ht; ++y) {
    for (int x = 0; x < w; ++x) {
      mask[size_t(y) * w + x] = (p[size_t(y) * bytesPerRow + size_t(x / 8)] >> (7 - x % 8)) & 1;
    }
  }
  // The rectangle's x and y serve as the hot spot here, not as a screen position.
  s.cursor.SetShape(w, ht, h.x, h.y, std::move(colours), std::move(mask));
}

}  // namespace zarvik::fb
