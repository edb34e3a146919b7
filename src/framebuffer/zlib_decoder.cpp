// Zlib (raw pixels through one session-long inflate stream) and ZlibHex
// (Hextile whose tiles may be compressed through two more such streams).
#include <algorithm>
#include <cstring>

#include "decoder_state.h"
#include "hextile_tile.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/common/log.h"

namespace zarvik::fb {

namespace {

constexpr size_t kPortion = 65536;   // compressed bytes read at a time
constexpr size_t kOutBand = 262144;  // inflated bytes converted at a time

}  // namespace

void DecodeZlib(DecoderState& s, const RectHeader& h, InStream& in) {
  uint8_t lenBytes[4];
  in.ReadExact(lenBytes, 4);
  uint64_t left = LoadBE32(lenBytes);
  if (!s.conv.supported()) {
    in.Skip(left);
    Log::Get().Print(0, "Invalid number of bits per pixel: %d\n", s.conv.format().bitsPerPixel);
    return;
  }
  if (!s.zlib.active()) {
    int rc = s.zlib.Init();
    if (rc != Z_OK) {
      in.Skip(left);
      Log::Get().Print(0, "zlib inflateInit error: %d\n", rc);
      return;
    }
  }
  if (left == 0) {
    // inflate would have nothing to work on.
    Log::Get().Print(0, "zlib inflate error: %d\n", Z_BUF_ERROR);
    return;
  }
  size_t rowBytes = size_t(h.width) * size_t(s.conv.bytesPerPixel());
  int rowsLeft = rowBytes ? h.height : 0;
  // A band of whole rows; a rectangle without rows still gets a full band,
  // so what it inflates is dropped at speed.
  size_t cap = rowBytes ? std::max(kOutBand / rowBytes, size_t(1)) * rowBytes : kOutBand;
  uint8_t* out = s.dib.Ensure(cap);
  z_stream& z = s.zlib.z();
  size_t carried = 0;
  int y = h.y;
  while (left > 0) {
    // Inflated from where the stream holds the compressed bytes.
    const uint8_t* input = nullptr;
    size_t n = in.ReadView(&input, size_t(std::min<uint64_t>(left, kPortion)));
    left -= n;
    z.next_in = const_cast<Bytef*>(input);
    z.avail_in = uInt(n);
    for (;;) {
      // Once every row is drawn, anything more is inflated into the band
      // and dropped, so the stream's dictionary stays whole.
      if (rowsLeft == 0) carried = 0;
      z.next_out = out + carried;
      z.avail_out = uInt(cap - carried);
      int rc = inflate(&z, Z_SYNC_FLUSH);
      // Z_NEED_DICT (a preset dictionary no host can have given us) would
      // never make progress: it fails like any other error.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        Log::Get().Print(0, "zlib inflate error: %d\n", rc);
        in.Skip(left);
        return;
      }
      size_t have = size_t(z.next_out - out);
      if (rowsLeft > 0 && have >= rowBytes) {
        int rows = std::min<int>(int(have / rowBytes), rowsLeft);
        {
          DrawBatch batch(s.fb);
          DrawPixelRows(s, h.x, y, h.width, rows, out, rowBytes);
        }
        y += rows;
        rowsLeft -= rows;
        size_t used = size_t(rows) * rowBytes;
        carried = have - used;
        if (carried) std::memmove(out, out + used, carried);
      } else {
        carried = have;
      }
      if (rc == Z_STREAM_END || rc == Z_BUF_ERROR) {
        if (rc == Z_STREAM_END) z.avail_in = 0;
        break;
      }
      if (z.avail_in == 0 && z.avail_out != 0) break;
    }
  }
}

void DecodeZlibHex(DecoderState& s, const RectHeader& h, InStream& in) {
  if (!s.conv.supported()) return;
  size_t bpp = size_t(s.conv.bytesPerPixel());
  uint8_t* buf = s.net.Ensure(65536 + 255 * 6);
  uint8_t* records = buf + 65536;
  uint8_t* inflated = s.dib.Ensure(256 * bpp + 28);
  uint32_t& bg = s.zlibHexBg;
  uint32_t& fg = s.zlibHexFg;
  StreamReader streamRd{in};

  TileRowOps& ops = s.tileRow;

  // Reads a compressed tile and inflates it into out (room bytes).
  auto inflateTile = [&](InflateStream& stream, uint8_t* out, size_t room,
                         size_t* produced) -> bool {
    uint8_t lb[2];
    in.ReadExact(lb, 2);
    size_t len = LoadBE16(lb);
    const uint8_t* data = in.ReadBlock(len, buf);
    if (!stream.active()) {
      int rc = stream.Init();
      if (rc != Z_OK) {
        Log::Get().Print(0, "zlib inflateInit error: %d\n", rc);
        return false;
      }
    }
    z_stream& z = stream.z();
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(len);
    z.next_out = out;
    z.avail_out = uInt(room);
    int rc = inflate(&z, Z_SYNC_FLUSH);
    if (rc < 0) {
      Log::Get().Print(0, "zlib inflate error: %d\n", rc);
      return false;
    }
    *produced = room - z.avail_out;
    return true;
  };

  for (int ty = h.y; ty < h.y + h.height; ty += 16) {
    int th = std::min(16, h.y + h.height - ty);
    DecodeTileRow(s, ops, [&] {
      for (int tx = h.x; tx < h.x + h.width; tx += 16) {
        int tw = std::min(16, h.x + h.width - tx);
        size_t rawBytes = size_t(tw) * size_t(th) * bpp;
        uint8_t sub;
        in.ReadExact(&sub, 1);
        if (sub & kHextileRaw) {
          in.ReadExact(ops.AddRaw(tx, ty, tw, th, rawBytes), rawBytes);
        } else if (sub & kZlibHexRaw) {
          // Inflated straight into the row's keeping; only rows the data
          // really hold are drawn, and a tile that fails is not drawn.
          size_t room = rawBytes + 2 * bpp;
          uint8_t* out = ops.AddRaw(tx, ty, tw, th, room);
          size_t produced = 0;
          int rows = 0;
          if (inflateTile(s.zlibHexRaw, out, room, &produced)) {
            rows = int(std::min<size_t>(produced / (size_t(tw) * bpp), size_t(th)));
          }
          ops.SetRawRows(rows);
        } else if (sub & kZlibHexTile) {
          size_t produced = 0;
          if (inflateTile(s.zlibHexTile, inflated, rawBytes + 20 + 2 * bpp, &produced)) {
            MemoryReader memRd{inflated, produced};
            if (!ApplyHextileBody(s, sub, tx, ty, tw, th, memRd, bg, fg, records, ops)) {
              Log::Get().Print(1, "ZlibHex: compressed tile shorter than its fields\n");
            }
          }
        } else {
          ApplyHextileBody(s, sub, tx, ty, tw, th, streamRd, bg, fg, records, ops);
        }
      }
    });
  }
}

}  // namespace zarvik::fb
