/*
 * Turns rectangles of an image into encoded bytes, appended to the caller's vector. EncodeRect
 * first packs the rectangle through Values into vals_, in the client's pixel format, and the
 * encoder picked for the encoding reads it from there; Tight packs for itself. The deflate streams
 * keep their history between rectangles, so a reader has to take the output in the order it was
 * made, unless ForgetHistory cuts that history. Callers divide large areas with Split beforehand,
 * since EncodeRect does not do so itself.
 */
#include "zarvik/encoders/encoder.h"

#include <algorithm>
#include <stdexcept>

#include "zarvik/common/byte_order.h"
#include "zarvik/framebuffer/encodings.h"

namespace zarvik::enc {

uint32_t PackPixel(const PixelFormat& pf, uint32_t colour) {
  auto comp = [](uint32_t c8, uint32_t max, unsigned shift) -> uint32_t {
    // Adding 127 before dividing rounds to the nearest step: with max 31, 128 gives (3968 + 127) /
    // 255 = 16, where plain division would give 15.
    uint32_t c = (c8 * max + 127) / 255;
    return c << (shift & 31);
  };
  uint32_t v = comp((colour >> 16) & 0xFF, pf.redMax, pf.redShift) |
               comp((colour >> 8) & 0xFF, pf.greenMax, pf.greenShift) |
               comp(colour & 0xFF, pf.blueMax, pf.blueShift);
  // A 32-bit format skips the mask, because shifting a 32-bit 1 by 32 is undefined.
  if (pf.bitsPerPixel < 32) v &= (1u << pf.bitsPerPixel) - 1;
  return v;
}

void AppendPixel(const PixelFormat& pf, uint32_t value, std::vector<uint8_t>& out) {
  int n = pf.bitsPerPixel / 8;
  for (int i = 0; i < n; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

void AppendRectHeader(int x, int y, int w, int h, int32_t encoding, std::vector<uint8_t>& out,
                      bool longHeader, uint8_t extra0) {
  // Bytes 13 to 15 of the long header stay zero from here; the short header ends before extra0.
  uint8_t b[16] = {};
  StoreBE16(b, uint16_t(x));
  StoreBE16(b + 2, uint16_t(y));
  StoreBE16(b + 4, uint16_t(w));
  StoreBE16(b + 6, uint16_t(h));
  StoreBE32(b + 8, uint32_t(encoding));
  b[12] = extra0;
  out.insert(out.end(), b, b + (longHeader ? 16 : 12));
}

DeflateStream::DeflateStream(int level) : level_(level) {
  if (deflateInit(&z_, level) != Z_OK) throw std::runtime_error("deflateInit failed");
}

DeflateStream::~DeflateStream() { deflateEnd(&z_); }

void DeflateStream::Reset() { deflateReset(&z_); }

void DeflateStream::Compress(const uint8_t* data, size_t n, std::vector<uint8_t>& out) {
  size_t start = out.size();
  // The last call left no input pending, so this emits only a few marker bytes, well within 64.
  // The flag is cleared at once, so several ForgetHistory calls in a row cost one flush.
  if (forget_) {
    forget_ = false;
    uint8_t flush[64];
    z_.next_in = nullptr;
    z_.avail_in = 0;
    z_.next_out = flush;
    z_.avail_out = sizeof flush;
    deflate(&z_, Z_FULL_FLUSH);
    out.insert(out.end(), flush, flush + (sizeof flush - z_.avail_out));
  }
  z_.next_in = const_cast<Bytef*>(data);
  z_.avail_in = uInt(n);
  // A full buffer may mean that deflate still holds output, so the loop goes on until some room is
  // left over.
  do {
    size_t at = out.size();
    size_t room = deflateBound(&z_, uLong(z_.avail_in)) + 64;
    out.resize(at + room);
    z_.next_out = out.data() + at;
    z_.avail_out = uInt(room);
    deflate(&z_, Z_SYNC_FLUSH);
    out.resize(at + room - z_.avail_out);
  } while (z_.avail_out == 0);
  // start was taken before the full flush, so the tap gets those bytes too, in stream order.
  if (tap_) tap_->insert(tap_->end(), out.begin() + long(start), out.end());
}

Encoder::Encoder(const PixelFormat& pf) : pf_(pf) {}
Encoder::~Encoder() = default;

void Encoder::ForgetHistory() {
  for (DeflateStream* s : {&zlib_, &zlibHexRaw_, &zlibHexTile_, &zrle_}) s->ForgetHistory();
  // Tight streams are made on first use, and one that does not exist yet has no history to drop.
  for (auto& s : tight_)
    if (s) s->ForgetHistory();
}

std::vector<Rect> Encoder::Split(int32_t encoding, const Rect& r) {
  int maxW = r.w, maxH = r.h;
  if (encoding == fb::kEncodingCoRRE) {
    maxW = maxH = 255;
  } else if (encoding == fb::kEncodingTight) {
    maxW = 2048;
    // Caps a Tight piece at 524288 pixels: a width of 1920 gives pieces 273 high, and a width of
    // 3000 gives columns of 2048 and 952, at most 256 high.
    maxH = std::max(1, (1 << 19) / std::min(r.w, 2048));
  }
  std::vector<Rect> out;
  for (int y = r.y; y < r.y + r.h; y += maxH) {
    for (int x = r.x; x < r.x + r.w; x += maxW) {
      out.push_back(Rect{x, y, std::min(maxW, r.x + r.w - x), std::min(maxH, r.y + r.h - y)});
    }
  }
  return out;
}

void Encoder::EncodeCopyRect(int srcX, int srcY, std::vector<uint8_t>& out) {
  uint8_t b[4];
  StoreBE16(b, uint16_t(srcX));
  StoreBE16(b + 2, uint16_t(srcY));
  out.insert(out.end(), b, b + 4);
}

void Encoder::SetTap(EncoderTap* tap) {
  tap_ = tap;
  zlib_.SetTap(tap ? &tap->deflated[EncoderTap::kZlib] : nullptr);
  zlibHexRaw_.SetTap(tap ? &tap->deflated[EncoderTap::kZlibHexRaw] : nullptr);
  zlibHexTile_.SetTap(tap ? &tap->deflated[EncoderTap::kZlibHexTile] : nullptr);
  zrle_.SetTap(tap ? &tap->deflated[EncoderTap::kZrle] : nullptr);
  // Tight streams made later pick up the tap in EncodeTight. The streams hold plain pointers into
  // tap, so it must outlive its use here or be detached with null.
  for (size_t i = 0; i < tight_.size(); ++i) {
    if (tight_[i]) tight_[i]->SetTap(tap ? &tap->deflated[EncoderTap::kTight0 + i] : nullptr);
  }
}

// The bit goes out in the next Tight control byte, and dropping the compressor makes EncodeTight
// build a new one when the stream is next needed, so both ends restart together. i must be 0 to 3.
void Encoder::ResetTightStream(int i) {
  tightResets_ |= 1 << i;
  tight_[size_t(i)].reset();
}

void Encoder::Values(const Image& image, const Rect& r) {
  vals_.resize(size_t(r.w) * size_t(r.h));
  valsW_ = r.w;
  for (int y = 0; y < r.h; ++y) {
    for (int x = 0; x < r.w; ++x) {
      vals_[size_t(y) * r.w + x] = PackPixel(pf_, image.at(r.x + x, r.y + y));
    }
  }
}

void Encoder::EncodeRect(int32_t encoding, const Image& image, const Rect& r,
                         std::vector<uint8_t>& out) {
  // Tight leaves before Values runs, as EncodeTight calls it itself and also needs the image for
  // JPEG.
  if (encoding == fb::kEncodingTight) {
    EncodeTight(image, r, out);
    return;
  }
  Values(image, r);
  switch (encoding) {
    case fb::kEncodingRaw:
      EncodeRaw(r, out);
      break;
    case fb::kEncodingRRE:
      EncodeRRE(r, false, out);
      break;
    case fb::kEncodingCoRRE:
      EncodeRRE(r, true, out);
      break;
    case fb::kEncodingHextile:
      EncodeHextile(r, false, out);
      break;
    case fb::kEncodingZlibHex:
      EncodeHextile(r, true, out);
      break;
    case fb::kEncodingZlib:
      EncodeZlib(r, out);
      break;
    case fb::kEncodingZRLE:
      EncodeZRLE(r, false, out);
      break;
    case fb::kEncodingZYWRLE:
      EncodeZRLE(r, true, out);
      break;
    default:
      throw std::invalid_argument("no encoder for this encoding");
  }
}

void Encoder::EncodeRaw(const Rect&, std::vector<uint8_t>& out) {
  // Written in place: a full screen is millions of pixels.
  const size_t n = size_t(pf_.bitsPerPixel / 8);
  const size_t at = out.size();
  out.resize(at + vals_.size() * n);
  uint8_t* p = out.data() + at;
  for (uint32_t v : vals_) {
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * i));
    p += n;
  }
}

void Encoder::EncodeZlib(const Rect& r, std::vector<uint8_t>& out) {
  std::vector<uint8_t> raw;
  EncodeRaw(r, raw);
  size_t at = out.size();
  // Holds four bytes for the length, which is known only after compressing. It is stored through a
  // fresh out.data(), because Compress may move the vector.
  out.resize(at + 4);
  zlib_.Compress(raw.data(), raw.size(), out);
  StoreBE32(out.data() + at, uint32_t(out.size() - at - 4));
}

}  // namespace zarvik::enc
