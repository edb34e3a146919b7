// Tight: solid fills, JPEG, or copy/palette/gradient-filtered pixels through
// one of four session-long inflate streams.
#include <algorithm>
#include <cstring>

#include "decoder_state.h"
#include "tight_common.h"
#include "zarvik/common/log.h"

namespace zarvik::fb {

uint32_t ReadCompactLength(InStream& in) {
  uint8_t b;
  in.ReadExact(&b, 1);
  uint32_t len = b & 0x7F;
  if (b & 0x80) {
    in.ReadExact(&b, 1);
    len |= uint32_t(b & 0x7F) << 7;
    if (b & 0x80) {
      in.ReadExact(&b, 1);
      len |= uint32_t(b) << 14;
    }
  }
  return len;
}

namespace {

enum Filter { kCopy = 0, kPalette = 1, kGradient = 2 };

// Compressed data are read from the stream in portions of up to this size.
// Each portion costs an inflate call that has to pick up where the last one
// stopped, so small portions cost a good share of the inflating itself.
constexpr size_t kTightPortion = 65536;
constexpr size_t kTightSplit = 409600;

struct TightRect {
  DecoderState& s;
  const RectHeader& h;
  bool packed;
  Filter filter = kCopy;
  int paletteSize = 0;
  size_t rowSize = 0;
  int bpp = 0;

  uint32_t ReadColour(InStream& in) {
    uint8_t p[4];
    if (packed) {
      in.ReadExact(p, 3);
      return 0xFF000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    in.ReadExact(p, size_t(bpp));
    return s.conv.ReadPixel(p);
  }

  // Returns the filtered pixel size in bits, 0 on error.
  int SetUp(InStream& in) {
    int copyBits = packed ? 24 : bpp * 8;
    switch (filter) {
      case kCopy:
        return copyBits;
      case kPalette: {
        uint8_t b;
        in.ReadExact(&b, 1);
        paletteSize = b + 1;
        if (paletteSize < 2) return 0;
        // Indices beyond the palette pick black rather than a stale colour.
        s.tightPalette.fill(0xFF000000u);
        for (int i = 0; i < paletteSize; ++i) s.tightPalette[size_t(i)] = ReadColour(in);
        return paletteSize == 2 ? 1 : 8;
      }
      case kGradient:
        s.tightPrevRow.assign(size_t(h.width) * 3, 0);
        s.tightThisRow.assign(size_t(h.width) * 3, 0);
        return copyBits;
    }
    return 0;
  }

  void FilterRow(const uint8_t* src, uint32_t* dst) {
    int w = h.width;
    switch (filter) {
      case kCopy:
        if (packed) {
          for (int i = 0; i < w; ++i, src += 3) {
            dst[i] = 0xFF000000u | (uint32_t(src[0]) << 16) | (uint32_t(src[1]) << 8) | src[2];
          }
        } else {
          s.conv.ConvertRow(src, dst, size_t(w));
        }
        break;
      case kPalette:
        if (paletteSize == 2) {
          const uint32_t c0 = s.tightPalette[0], c1 = s.tightPalette[1];
          for (int i = 0; i < w; ++i) {
            dst[i] = (src[i >> 3] >> (7 - (i & 7))) & 1 ? c1 : c0;
          }
        } else {
          for (int i = 0; i < w; ++i) dst[i] = s.tightPalette[src[i]];
        }
        break;
      case kGradient:
        GradientRow(src, dst);
        break;
    }
  }

  void GradientRow(const uint8_t* src, uint32_t* dst) {
    int w = h.width;
    uint16_t* prev = s.tightPrevRow.data();
    uint16_t* cur = s.tightThisRow.data();
    if (packed) {
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) {
          int pred;
          if (x == 0) {
            pred = prev[c];
          } else {
            pred = prev[3 * x + c] + cur[3 * (x - 1) + c] - prev[3 * (x - 1) + c];
            pred = std::clamp(pred, 0, 255);
          }
          cur[3 * x + c] = uint16_t((src[3 * x + c] + pred) & 0xFF);
        }
        dst[x] = 0xFF000000u | (uint32_t(cur[3 * x]) << 16) | (uint32_t(cur[3 * x + 1]) << 8) |
                 cur[3 * x + 2];
      }
    } else {
      const PixelFormat& pf = s.conv.format();
      const int max[3] = {pf.redMax, pf.greenMax, pf.blueMax};
      const unsigned shift[3] = {pf.redShift & 31u, pf.greenShift & 31u, pf.blueShift & 31u};
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = src + size_t(x) * size_t(bpp);
        uint32_t v = p[0];
        if (bpp > 1) v |= uint32_t(p[1]) << 8;
        if (bpp > 2) v |= (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
        uint32_t colour = 0xFF000000u;
        for (int c = 0; c < 3; ++c) {
          int data = int((v >> shift[c]) & uint32_t(max[c]));
          int pred;
          if (x == 0) {
            pred = prev[c];
          } else {
            pred = prev[3 * x + c] + cur[3 * (x - 1) + c] - prev[3 * (x - 1) + c];
            pred = std::clamp(pred, 0, max[c]);
          }
          int value = (data + pred) & max[c];
          cur[3 * x + c] = uint16_t(value);
          colour |= uint32_t(PixelConverter::Scale(uint32_t(value), uint32_t(max[c])))
                    << (16 - 8 * c);
        }
        dst[x] = colour;
      }
    }
    std::swap(s.tightPrevRow, s.tightThisRow);
  }

  // Filters `rows` rows from src and draws them at row `first` of the
  // rectangle.
  void DrawRows(const uint8_t* src, int first, int rows) {
    DrawBatch batch(s.fb);
    RowWriter out(s, h.x, h.width);
    for (int j = 0; j < rows; ++j) {
      int y = h.y + first + j;
      FilterRow(src + size_t(j) * rowSize, out.Begin(y));
      out.End(y);
    }
  }
};

}  // namespace

void DecodeTight(DecoderState& s, const RectHeader& h, InStream& in) {
  if (!s.conv.supported()) {
    Log::Get().Print(0, "Invalid number of bits per pixel: %d\n", s.conv.format().bitsPerPixel);
    return;
  }
  if (h.longHeader && h.extra[0] != s.conv.format().bitsPerPixel) {
    // A host of the long-header protocol states its bits per pixel here; it
    // stays in force for later rectangles.  Values that cannot be decoded are
    // not taken.
    uint8_t v = h.extra[0];
    if (v == 8 || v == 16 || v == 32) {
      PixelFormat pf = s.conv.format();
      pf.bitsPerPixel = v;
      s.conv.SetFormat(pf);
    } else {
      Log::Get().Print(0, "Invalid number of bits per pixel: %d\n", v);
    }
  }
  uint8_t ctl;
  in.ReadExact(&ctl, 1);
  for (int i = 0; i < 4; ++i) {
    if ((ctl & (1 << i)) && s.tight[size_t(i)].active()) {
      if (EndTightStream(s.tight[size_t(i)]) != Z_OK) {
        throw DecodeError("Tight: zlib stream reset failed");
      }
    }
  }
  TightRect t{s, h, s.conv.format().IsPacked24()};
  t.bpp = s.conv.bytesPerPixel();
  int kind = ctl >> 4;
  if (kind == 8) {
    uint32_t colour = t.ReadColour(in);
    DrawBatch batch(s.fb);
    s.fb.FillSolid(h.x, h.y, h.width, h.height, colour);
    return;
  }
  if (kind == 9) {
    DecodeTightJpeg(s, h, in);
    return;
  }
  if (kind > 9) {
    // The rest of the rectangle cannot be told from the next message, so the
    // stream cannot be kept in step.
    Log::Get().Print(0, "Tight encoding: bad subencoding value received.\n");
    throw DecodeError("Tight encoding: bad subencoding value received.");
  }
  if (ctl & 0x40) {
    uint8_t id;
    in.ReadExact(&id, 1);
    if (id > kGradient) {
      Log::Get().Print(0, "Tight encoding: unknown filter code received.\n");
      throw DecodeError("Tight encoding: unknown filter code received.");
    }
    t.filter = Filter(id);
  }
  int bits = t.SetUp(in);
  if (bits == 0) {
    Log::Get().Print(0, "Tight encoding: error receiving palette.\n");
    throw DecodeError("Tight encoding: error receiving palette.");
  }
  t.rowSize = (size_t(h.width) * size_t(bits) + 7) / 8;
  size_t dataSize = size_t(h.height) * t.rowSize;
  if (dataSize < 12) {
    uint8_t* buf = s.net.Ensure(dataSize);
    in.ReadExact(buf, dataSize);
    t.DrawRows(buf, 0, h.height);
    return;
  }
  uint32_t left = ReadCompactLength(in);
  if (left == 0) {
    Log::Get().Print(0, "Tight encoding: bad data received from server.\n");
    return;
  }
  InflateStream& stream = s.tight[size_t((ctl >> 4) & 3)];
  if (!stream.active()) {
    if (InitTightStream(stream) != Z_OK) {
      in.Skip(left);
      return;
    }
  }
  // The band buffer holds filtered rows; it always holds at least one row, so
  // rectangles of any width decode.
  size_t split = (size_t(bits) * kTightSplit / (size_t(bits) + 32)) & ~size_t(3);
  split = std::max(split, t.rowSize);
  uint8_t* band = s.net.Ensure(split);
  z_stream& z = stream.z();
  size_t carried = 0;
  int rowsDone = 0;
  while (left > 0) {
    // Inflated from where the stream holds the compressed bytes.
    const uint8_t* input = nullptr;
    size_t n = in.ReadView(&input, std::min<size_t>(left, kTightPortion));
    left -= uint32_t(n);
    z.next_in = const_cast<Bytef*>(input);
    z.avail_in = uInt(n);
    for (;;) {
      z.next_out = band + carried;
      z.avail_out = uInt(split - carried);
      int rc = inflate(&z, Z_SYNC_FLUSH);
      if (rc == Z_BUF_ERROR) break;
      if (rc != Z_OK && rc != Z_STREAM_END) {
        if (z.msg) {
          Log::Get().Print(0, "zlib inflate() error: %s.\n", z.msg);
        } else {
          Log::Get().Print(0, "zlib inflate() error: %d.\n", rc);
        }
        // The length is known, so the rest is dropped and the stream stays in
        // step.
        in.Skip(left);
        return;
      }
      size_t total = split - z.avail_out;
      size_t rows = total / t.rowSize;
      int draw = int(std::min<size_t>(rows, size_t(h.height - rowsDone)));
      if (draw > 0) {
        t.DrawRows(band, rowsDone, draw);
        rowsDone += draw;
      }
      carried = total - rows * t.rowSize;
      if (carried) std::memmove(band, band + rows * t.rowSize, carried);
      if (z.avail_out != 0) break;
    }
  }
  if (rowsDone != h.height) Log::Get().Print(0, "Tight encoding: wrong number of scan lines.\n");
}

}  // namespace zarvik::fb
