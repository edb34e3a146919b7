// Tight: fill, JPEG, and copy/palette/gradient-filtered data through four
// deflate streams.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unordered_map>

extern "C" {
#include <jpeglib.h>
}

#include "zarvik/encoders/encoder.h"

namespace zarvik::enc {

namespace {

// Sends 7 bits a byte, lowest first, with the top bit set while more follow; a third byte carries
// 8 bits, hence the 22-bit limit. 10000 becomes 0x90, 0x4E.
void AppendCompactLength(uint32_t len, std::vector<uint8_t>& out) {
  if (len > 4194303) throw std::length_error("Tight data too long for its length field");
  if (len < 128) {
    out.push_back(uint8_t(len));
  } else if (len < 16384) {
    out.push_back(uint8_t(0x80 | (len & 0x7F)));
    out.push_back(uint8_t(len >> 7));
  } else {
    out.push_back(uint8_t(0x80 | (len & 0x7F)));
    out.push_back(uint8_t(0x80 | ((len >> 7) & 0x7F)));
    out.push_back(uint8_t(len >> 14));
  }
}

void JpegCompress(const Image& image, const Rect& r, int quality, std::vector<uint8_t>& out) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  // Starting from a null buffer, libjpeg allocates and grows the memory itself, and the caller
  // must free it after finishing.
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  cinfo.image_width = JDIMENSION(r.w);
  cinfo.image_height = JDIMENSION(r.h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(size_t(r.w) * 3);
  // jpeg_write_scanlines advances next_scanline. Rows come from the image, not vals_, so JPEG gets
  // full 8-bit components whatever the client's format.
  while (cinfo.next_scanline < cinfo.image_height) {
    int y = r.y + int(cinfo.next_scanline);
    for (int x = 0; x < r.w; ++x) {
      uint32_t c = image.at(r.x + x, y);
      row[size_t(x) * 3] = uint8_t(c >> 16);
      row[size_t(x) * 3 + 1] = uint8_t(c >> 8);
      row[size_t(x) * 3 + 2] = uint8_t(c);
    }
    JSAMPROW rp = row.data();
    jpeg_write_scanlines(&cinfo, &rp, 1);
  }
  jpeg_finish_compress(&cinfo);
  out.insert(out.end(), mem, mem + memSize);
  jpeg_destroy_compress(&cinfo);
  free(mem);
}

}  // namespace

// Counts the colours, settles on a mode, writes a control byte and then the mode's data. Fill and
// JPEG return early; copy, palette and gradient build data and share the deflate step at the end.
void Encoder::EncodeTight(const Image& image, const Rect& r, std::vector<uint8_t>& out) {
  Values(image, r);
  const bool packed = pf_.IsPacked24();
  const int bpp = pf_.bitsPerPixel / 8;
  // The pending reset bits are taken once and go into the low bits of whichever control byte is
  // written below.
  const uint8_t resets = uint8_t(tightResets_);
  tightResets_ = 0;
  auto appendColour = [&](uint32_t v, std::vector<uint8_t>& dst) {
    if (packed) {
      dst.push_back(uint8_t(v >> (pf_.redShift & 31)));
      dst.push_back(uint8_t(v >> (pf_.greenShift & 31)));
      dst.push_back(uint8_t(v >> (pf_.blueShift & 31)));
    } else {
      AppendPixel(pf_, v, dst);
    }
  };
  std::unordered_map<uint32_t, int> index;
  std::vector<uint32_t> palette;
  for (uint32_t v : vals_) {
    // Stops at 257 entries, enough to know that a palette will not do.
    if (index.size() > 256) break;
    if (index.emplace(v, int(palette.size())).second) palette.push_back(v);
  }
  size_t colours = index.size();
  TightMode mode = options_.tightMode;
  if (mode == TightMode::kAuto) {
    if (colours == 1) {
      mode = TightMode::kFill;
    } else if (colours <= 256) {
      mode = TightMode::kPalette;
    } else if (options_.jpegQuality >= 0) {
      mode = TightMode::kJpeg;
    } else {
      mode = TightMode::kCopy;
    }
  }
  // The palette size is sent as colours - 1 in one byte, so only 2 to 256 colours fit; a forced
  // palette outside that falls back to copy.
  if (mode == TightMode::kPalette && (colours > 256 || colours < 2)) mode = TightMode::kCopy;
  // Must come last: an empty rectangle has no colours, so automatic choice makes it a palette, the
  // line above makes it a copy, and this makes it a fill.
  if (r.w == 0 || r.h == 0) mode = TightMode::kFill;

  if (mode == TightMode::kFill) {
    out.push_back(uint8_t(0x80 | resets));
    appendColour(vals_.empty() ? 0 : vals_[0], out);
    return;
  }
  if (mode == TightMode::kJpeg) {
    out.push_back(uint8_t(0x90 | resets));
    std::vector<uint8_t> jpeg;
    // Levels 0 to 9 become libjpeg qualities 10 to 100. When JPEG is forced with no level set, 5
    // is used, which gives 60.
    int q = std::clamp(options_.jpegQuality < 0 ? 5 : options_.jpegQuality, 0, 9);
    JpegCompress(image, r, 10 + q * 10, jpeg);
    if (tap_) tap_->jpegs.push_back(jpeg);
    AppendCompactLength(uint32_t(jpeg.size()), out);
    out.insert(out.end(), jpeg.begin(), jpeg.end());
    return;
  }

  std::vector<uint8_t> data;
  int stream = 0;
  if (mode == TightMode::kCopy) {
    out.push_back(uint8_t(0x00 | resets));
    data.reserve(vals_.size() * size_t(packed ? 3 : bpp));
    for (uint32_t v : vals_) appendColour(v, data);
  } else if (mode == TightMode::kPalette) {
    stream = 1;
    // Bits 4 and 5 name the stream and must agree with stream: 0x50 is stream 1 and 0x60 is stream
    // 2. Bit 6 says that a filter byte follows.
    out.push_back(uint8_t(0x50 | resets));
    out.push_back(1);
    out.push_back(uint8_t(colours - 1));
    for (uint32_t v : palette) appendColour(v, out);
    if (colours == 2) {
      // Each row starts on a new byte with its leftmost pixel in the top bit. A width of 10 takes
      // 2 bytes, and x 9 sets 0x40 in the second.
      size_t rowBytes = (size_t(r.w) + 7) / 8;
      data.assign(rowBytes * size_t(r.h), 0);
      for (int y = 0; y < r.h; ++y) {
        for (int x = 0; x < r.w; ++x) {
          if (index[vals_[size_t(y) * r.w + x]]) {
            data[size_t(y) * rowBytes + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
          }
        }
      }
    } else {
      data.reserve(vals_.size());
      // At most 256 colours means the counting loop saw every pixel, so each value is already in
      // index.
      for (uint32_t v : vals_) data.push_back(uint8_t(index[v]));
    }
  } else {  // gradient
    stream = 2;
    out.push_back(uint8_t(0x60 | resets));
    out.push_back(2);
    const int max[3] = {packed ? 255 : pf_.redMax, packed ? 255 : pf_.greenMax,
                        packed ? 255 : pf_.blueMax};
    const unsigned shift[3] = {pf_.redShift & 31u, pf_.greenShift & 31u, pf_.blueShift & 31u};
    std::vector<int> prev(size_t(r.w) * 3, 0), cur(size_t(r.w) * 3, 0);
    for (int y = 0; y < r.h; ++y) {
      for (int x = 0; x < r.w; ++x) {
        uint32_t v = vals_[size_t(y) * r.w + x];
        uint32_t d = 0;
        uint8_t bytes[3];
        for (int c = 0; c < 3; ++c) {
          int value = int((v >> shift[c]) & uint32_t(packed ? 255 : max[c]));
          int pred;
          // The first column is predicted from the pixel above alone, and the row above the first
          // counts as zero.
          if (x == 0) {
            pred = prev[size_t(c)];
          } else {
            // Predicts above + left - upper left: 100 + 120 - 90 = 130. The clamp matters, since
            // the sum can leave the component's range.
            pred = prev[size_t(3 * x + c)] + cur[size_t(3 * (x - 1) + c)] -
                   prev[size_t(3 * (x - 1) + c)];
            pred = std::clamp(pred, 0, max[c]);
          }
          // Keeps the true value, not the difference, because the reader predicts from pixels it
          // has rebuilt.
          cur[size_t(3 * x + c)] = value;
          // Differences wrap within the component: 128 against 130 is sent as 254 with 8 bits, and
          // adding 130 back gives 128 after the same mask.
          int diff = packed ? ((value - pred) & 0xFF) : ((value - pred) & max[c]);
          bytes[c] = uint8_t(diff);
          d |= uint32_t(diff) << shift[c];
        }
        if (packed) {
          data.insert(data.end(), bytes, bytes + 3);
        } else {
          AppendPixel(pf_, d, data);
        }
      }
      // The finished row becomes the row above. Old values left in cur do no harm, as each is
      // overwritten before it is read.
      std::swap(prev, cur);
    }
  }
  // Fewer than 12 bytes go plain, with no length, as the reader can work out the size; a
  // two-colour 8 x 8 rectangle has 8. The deflate stream is not touched.
  if (data.size() < 12) {
    out.insert(out.end(), data.begin(), data.end());
    return;
  }
  auto& z = tight_[size_t(stream)];
  // Made on first use or after ResetTightStream, with the compression level of that moment.
  if (!z) {
    z = std::make_unique<DeflateStream>(options_.compressLevel);
    if (tap_) z->SetTap(&tap_->deflated[EncoderTap::kTight0 + stream]);
  }
  std::vector<uint8_t> packedData;
  z->Compress(data.data(), data.size(), packedData);
  AppendCompactLength(uint32_t(packedData.size()), out);
  out.insert(out.end(), packedData.begin(), packedData.end());
}

}  // namespace zarvik::enc
