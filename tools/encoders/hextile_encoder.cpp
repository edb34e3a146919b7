// RRE, CoRRE, Hextile and ZlibHex.
#include <algorithm>

#include "subrects.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/encoders/encoder.h"

namespace zarvik::enc {

// Writes a subrectangle count, the background, then each subrectangle with its colour. Taking the
// most frequent value as background leaves the fewest pixels to cover.
void Encoder::EncodeRRE(const Rect& r, bool compact, std::vector<uint8_t>& out) {
  uint8_t b[8];
  // MostFrequent reads vals[0], so an empty rectangle is answered here with a zero count and a
  // zero background.
  if (r.w == 0 || r.h == 0) {
    out.insert(out.end(), 4, 0);
    AppendPixel(pf_, 0, out);
    return;
  }
  uint32_t bg = MostFrequent(vals_.data(), size_t(valsW_), r.w, r.h);
  std::vector<SubRect> subs;
  // SIZE_MAX means no limit, so the result needs no check.
  FindSubrects(vals_.data(), size_t(valsW_), r.w, r.h, bg, SIZE_MAX, subs);
  StoreBE32(b, uint32_t(subs.size()));
  out.insert(out.end(), b, b + 4);
  AppendPixel(pf_, bg, out);
  for (const SubRect& s : subs) {
    AppendPixel(pf_, s.value, out);
    if (compact) {
      // Single bytes hold these only while the rectangle is at most 255 on a side, which Split
      // ensures for CoRRE.
      out.push_back(uint8_t(s.x));
      out.push_back(uint8_t(s.y));
      out.push_back(uint8_t(s.w));
      out.push_back(uint8_t(s.h));
    } else {
      StoreBE16(b, uint16_t(s.x));
      StoreBE16(b + 2, uint16_t(s.y));
      StoreBE16(b + 4, uint16_t(s.w));
      StoreBE16(b + 6, uint16_t(s.h));
      out.insert(out.end(), b, b + 8);
    }
  }
}

// Encodes tiles of up to 16 x 16, row by row. A solid tile needs at most a background, a
// two-colour tile shares one foreground among its subrectangles, and others give each subrectangle
// its colour; a tile with too many subrectangles goes raw. Colours the reader already has are left
// out.
void Encoder::EncodeHextile(const Rect& r, bool zlibHex, std::vector<uint8_t>& out) {
  const int bpp = pf_.bitsPerPixel / 8;
  // Hextile colours start afresh with every rectangle; ZlibHex colours carry
  // over from the previous rectangle.
  uint32_t localBg = 0, localFg = 0;
  bool localKnown = false;
  // The references let one loop update either the carried members or the locals that end with the
  // rectangle.
  uint32_t& bg = zlibHex ? hexBg_ : localBg;
  uint32_t& fg = zlibHex ? hexFg_ : localFg;
  bool localFgKnown = false;
  bool& known = zlibHex ? hexColoursKnown_ : localKnown;
  bool& fgKnown = zlibHex ? hexFgKnown_ : localFgKnown;
  std::vector<SubRect> subs;
  std::vector<uint8_t> body;
  std::vector<uint8_t> packed;
  for (int ty = 0; ty < r.h; ty += 16) {
    int th = std::min(16, r.h - ty);
    for (int tx = 0; tx < r.w; tx += 16) {
      int tw = std::min(16, r.w - tx);
      const uint32_t* tile = vals_.data() + size_t(ty) * valsW_ + tx;
      size_t stride = size_t(valsW_);
      // Up to three distinct values tell solid, two-colour and many-colour
      // tiles apart.
      uint32_t distinct[3];
      int nd = 0;
      for (int y = 0; y < th && nd < 3; ++y) {
        for (int x = 0; x < tw && nd < 3; ++x) {
          uint32_t v = tile[size_t(y) * stride + x];
          if (std::find(distinct, distinct + nd, v) == distinct + nd) distinct[nd++] = v;
        }
      }
      size_t rawSize = size_t(tw) * size_t(th) * size_t(bpp);
      uint8_t sub = 0;
      body.clear();
      bool raw = false;
      uint32_t tileBg = nd == 1 ? distinct[0] : MostFrequent(tile, stride, tw, th);
      auto setBg = [&]() {
        if (!known || tileBg != bg) {
          sub |= 0x02;
          AppendPixel(pf_, tileBg, body);
        }
      };
      if (nd == 1) {
        setBg();
      } else {
        bool two = nd == 2;
        // Beyond this count subrectangles would outgrow raw pixels, and the count must fit in one
        // byte. A full tile at 4 bytes per pixel has 1024 raw bytes, so the limit is 255 with two
        // colours (1024 / 2 = 512, capped) and 1024 / 6 = 170 with more.
        size_t limit = std::min<size_t>(255, rawSize / (two ? 2 : size_t(bpp) + 2));
        if (!FindSubrects(tile, stride, tw, th, tileBg, limit, subs)) {
          raw = true;
        } else {
          setBg();
          sub |= 0x08;
          if (two) {
            uint32_t tileFg = distinct[0] == tileBg ? distinct[1] : distinct[0];
            if (!fgKnown || tileFg != fg) {
              sub |= 0x04;
              AppendPixel(pf_, tileFg, body);
            }
            fg = tileFg;
          } else {
            sub |= 0x10;
          }
          body.push_back(uint8_t(subs.size()));
          for (const SubRect& s : subs) {
            if (!two) AppendPixel(pf_, s.value, body);
            // Positions and sizes less one fit in 4 bits each: x 3, y 5, w 16, h 2 becomes 0x35,
            // 0xF1.
            body.push_back(uint8_t((s.x << 4) | s.y));
            body.push_back(uint8_t(((s.w - 1) << 4) | (s.h - 1)));
          }
          // The last subrectangle colour becomes the foreground, so a following two-colour tile
          // can leave it out. subs is not empty here, since a tile with two or more values has a
          // pixel unlike tileBg.
          if (!two) fg = subs.back().value;
          fgKnown = true;
        }
      }
      if (raw) {
        body.clear();
        for (int y = 0; y < th; ++y) {
          for (int x = 0; x < tw; ++x) AppendPixel(pf_, tile[size_t(y) * stride + x], body);
        }
        if (zlibHex) {
          packed.clear();
          zlibHexRaw_.Compress(body.data(), body.size(), packed);
          out.push_back(0x20);
          uint8_t l[2];
          StoreBE16(l, uint16_t(packed.size()));
          out.insert(out.end(), l, l + 2);
          out.insert(out.end(), packed.begin(), packed.end());
        } else {
          out.push_back(0x01);
          out.insert(out.end(), body.begin(), body.end());
        }
        // Skips the update below: a raw tile leaves the remembered background and foreground as
        // they were.
        continue;
      }
      bg = tileBg;
      known = true;
      // The viewer inflates a tile body into room for a raw tile plus a
      // little; longer bodies go uncompressed.
      size_t room = rawSize + 20 + 2 * size_t(bpp);
      if (zlibHex && body.size() > 24 && body.size() <= room) {
        packed.clear();
        zlibHexTile_.Compress(body.data(), body.size(), packed);
        out.push_back(uint8_t(sub | 0x40));
        uint8_t l[2];
        StoreBE16(l, uint16_t(packed.size()));
        out.insert(out.end(), l, l + 2);
        out.insert(out.end(), packed.begin(), packed.end());
      } else {
        out.push_back(sub);
        out.insert(out.end(), body.begin(), body.end());
      }
    }
  }
}

}  // namespace zarvik::enc
