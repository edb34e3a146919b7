// RRE and CoRRE: a background colour plus solid subrectangles.
#include <algorithm>

#include "decoder_state.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/common/log.h"

namespace zarvik::fb {

namespace {
// Records are read in groups of at most this many, so any count (even one
// whose total size would not fit in 32 bits) needs only a bounded buffer.
constexpr uint32_t kRecordsPerRead = 4096;
}  // namespace

void DecodeRRE(DecoderState& s, const RectHeader& h, InStream& in, bool compact) {
  if (!s.conv.supported()) {
    Log::Get().Print(0, "Invalid number of bits per pixel: %d\n", s.conv.format().bitsPerPixel);
    throw DecodeError("RRE rectangle in an unsupported pixel format");
  }
  int bpp = s.conv.bytesPerPixel();
  uint8_t head[8];
  in.ReadExact(head, size_t(4 + bpp));
  uint32_t count = LoadBE32(head);
  uint32_t bg = s.conv.ReadPixel(head + 4);
  {
    DrawBatch batch(s.fb);
    s.fb.FillSolid(h.x, h.y, h.width, h.height, bg);
  }
  if (count == 0) return;
  size_t recSize = size_t(bpp) + (compact ? 4 : 8);
  uint8_t* buf = s.net.Ensure(recSize * std::min(count, kRecordsPerRead));
  while (count > 0) {
    uint32_t n = std::min(count, kRecordsPerRead);
    const uint8_t* records = in.ReadBlock(recSize * n, buf);
    DrawBatch batch(s.fb);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* r = records + recSize * i;
      uint32_t colour = s.conv.ReadPixel(r);
      const uint8_t* c = r + bpp;
      int sx, sy, sw, sh;
      if (compact) {
        sx = c[0], sy = c[1], sw = c[2], sh = c[3];
      } else {
        sx = LoadBE16(c), sy = LoadBE16(c + 2), sw = LoadBE16(c + 4), sh = LoadBE16(c + 6);
      }
      s.fb.FillSolid(h.x + sx, h.y + sy, sw, sh, colour);
    }
    count -= n;
  }
}

}  // namespace zarvik::fb
