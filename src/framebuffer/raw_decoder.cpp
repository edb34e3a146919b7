// Raw and CopyRect rectangles, and the pixel-row drawing they share with the
// other decoders.
#include <algorithm>

#include "decoder_state.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/common/log.h"

namespace zarvik::fb {

namespace {
// Raw payloads are read in bands of about this many bytes, so a rectangle of
// any size needs only a bounded buffer.
constexpr size_t kRawBand = 65536;
}  // namespace

void DrawPixelRows(DecoderState& s, int x, int y, int w, int rows, const uint8_t* src,
                   size_t rowBytes) {
  RowWriter out(s, x, w);
  for (int j = 0; j < rows; ++j) {
    uint32_t* dst = out.Begin(y + j);
    s.conv.ConvertRow(src + size_t(j) * rowBytes, dst, size_t(w));
    out.End(y + j);
  }
}

void DecodeRaw(DecoderState& s, const RectHeader& h, InStream& in) {
  if (h.width == 0 || h.height == 0) return;
  int bpp = s.conv.bytesPerPixel();
  if (!s.conv.supported()) {
    // The payload length follows from the format all the same, so it is
    // consumed to keep the stream in step.
    int bytes = (s.conv.format().bitsPerPixel + 7) / 8;
    in.Skip(uint64_t(h.width) * h.height * uint64_t(bytes));
    Log::Get().Print(0, "Invalid number of bits per pixel: %d\n", s.conv.format().bitsPerPixel);
    return;
  }
  size_t rowBytes = size_t(h.width) * size_t(bpp);
  int bandRows = int(std::clamp<size_t>(kRawBand / rowBytes, 1, h.height));
  uint8_t* buf = s.net.Ensure(rowBytes * size_t(bandRows));
  for (int row = 0; row < h.height; row += bandRows) {
    int rows = std::min<int>(bandRows, h.height - row);
    // Converted where the stream holds the band when it can.
    const uint8_t* band = in.ReadBlock(rowBytes * size_t(rows), buf);
    DrawBatch batch(s.fb);
    DrawPixelRows(s, h.x, h.y + row, h.width, rows, band, rowBytes);
  }
}

void DecodeCopyRect(DecoderState& s, const RectHeader& h, InStream& in) {
  uint8_t p[4];
  in.ReadExact(p, 4);
  int srcX = LoadBE16(p), srcY = LoadBE16(p + 2);
  // The drawn cursor is lifted from the source too, so it is not copied.
  s.cursor.LockCursorArea(srcX, srcY, h.width, h.height);
  DrawBatch batch(s.fb);
  s.fb.CopyRect(srcX, srcY, h.x, h.y, h.width, h.height);
}

}  // namespace zarvik::fb
