// Decoding speed of every encoding on three 1920 x 1080 screens (a desktop
// with windows and text, a page of dense text, a photograph-like scene), in
// the 32-bit true-colour format and the viewer's 16-bit full-colour format,
// next to the floors measured on the same bytes in the same run: memcpy of
// the output, inflate alone, libjpeg alone.  Single thread, median of runs.
//
// Why these floors are the least the work can cost:
// - Raw must read every payload byte and write every output pixel once; a
//   memcpy of the output reads and writes the output's size, which is as much
//   as Raw moves in 32 bits and more than it moves in 16 or 8.
// - Zlib, Tight and ZRLE must inflate exactly the compressed bytes the host
//   sent (timed here on the same bytes, after the same dictionary history,
//   in one call with a large output buffer, the cheapest way zlib allows) and
//   write every output pixel once (the memcpy above).  Parsing tiles, runs
//   and filters on top of that is the decoder's own work, which the goal's
//   margin has to cover; it is not part of the floor.
// - Tight JPEG must run libjpeg over the same JPEG data (to RGB rows).
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "zarvik/bench/bench_target.h"
#include "zarvik/encoders/encoder.h"
#include "zarvik/encoders/test_images.h"
#include "zarvik/framebuffer/encodings.h"
#include "zarvik/framebuffer/rectangle_decoder.h"

// Counts operator new calls, to show the steady state allocates nothing.  The
// replacements pair malloc with free, which GCC cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<long> gAllocations{0};
void* operator new(size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace zarvik;
using fb::PixelFormat;
using fb::Rect;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1920, kH = 1080;
constexpr double kMpix = kW * double(kH) / 1e6;

// Median seconds of `runs` calls of fn; prepare runs untimed before each.
double Median(int runs, const std::function<void()>& prepare, const std::function<void()>& fn) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    if (prepare) prepare();
    auto a = Clock::now();
    fn();
    t.push_back(std::chrono::duration<double>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

struct Frame {
  std::vector<uint8_t> wire;  // one frame: rectangle headers and bodies
  size_t rects = 0;
  enc::EncoderTap tap;
};

void EncodeFrame(enc::Encoder& e, int32_t encoding, const enc::Image& img, Frame& f) {
  for (const Rect& r : enc::Encoder::Split(encoding, Rect{0, 0, kW, kH})) {
    enc::AppendRectHeader(r.x, r.y, r.w, r.h, encoding, f.wire);
    e.EncodeRect(encoding, img, r, f.wire);
    ++f.rects;
  }
}

void DecodeFrame(fb::RectangleDecoder& dec, const Frame& f) {
  fb::MemoryInStream in(f.wire);
  for (size_t i = 0; i < f.rects; ++i) {
    uint8_t h[12];
    in.ReadExact(h, 12);
    dec.DecodeRectangle(fb::RectHeader::Parse(h, false), in);
  }
}

// Inflates the second frame's compressed bytes of every stream, after the
// first frame's (untimed) have set up the dictionary, into a reused buffer.
double InflateAlone(const enc::EncoderTap& first, const enc::EncoderTap& second,
                    std::vector<uint8_t>& out) {
  auto run = [&out](z_stream& z, const std::vector<uint8_t>& data) {
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    int rc;
    do {
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      rc = inflate(&z, Z_SYNC_FLUSH);
    } while (rc == Z_OK && z.avail_in > 0);
    if (rc != Z_OK && rc != Z_BUF_ERROR) std::printf("inflate floor: error %d\n", rc);
  };
  double total = 0;
  for (int s = 0; s < enc::EncoderTap::kCount; ++s) {
    if (second.deflated[s].empty()) continue;
    z_stream z{};
    inflateInit(&z);
    run(z, first.deflated[s]);
    auto a = Clock::now();
    run(z, second.deflated[s]);
    total += std::chrono::duration<double>(Clock::now() - a).count();
    inflateEnd(&z);
  }
  return total;
}

double LibjpegAlone(const enc::EncoderTap& tap, std::vector<uint8_t>& row) {
  return Median(1, nullptr, [&] {
    for (const auto& jpeg : tap.jpegs) {
      jpeg_decompress_struct cinfo;
      jpeg_error_mgr jerr;
      cinfo.err = jpeg_std_error(&jerr);
      jpeg_create_decompress(&cinfo);
      jpeg_mem_src(&cinfo, const_cast<uint8_t*>(jpeg.data()), jpeg.size());
      jpeg_read_header(&cinfo, TRUE);
      cinfo.out_color_space = JCS_RGB;
      jpeg_start_decompress(&cinfo);
      while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW p = row.data();
        jpeg_read_scanlines(&cinfo, &p, 1);
      }
      jpeg_finish_decompress(&cinfo);
      jpeg_destroy_decompress(&cinfo);
    }
  });
}

struct Case {
  const char* name;
  int32_t encoding;
  enc::TightMode tight;
  int jpegQuality;
};

}  // namespace

int main(int argc, char** argv) {
  // An optional argument picks the encodings whose name contains it.
  const char* filter = argc > 1 ? argv[1] : "";
  const enc::Image images[3] = {enc::MakeDesktopImage(kW, kH), enc::MakeTextImage(kW, kH),
                                enc::MakePhotoImage(kW, kH)};
  const char* imageNames[3] = {"desktop", "text", "photo"};
  struct Fmt {
    const char* name;
    PixelFormat pf;
  } formats[2] = {{"32bit", PixelFormat::TrueColour32()}, {"16bit", PixelFormat::FullColour()}};
  const Case cases[] = {
      {"Raw", fb::kEncodingRaw, enc::TightMode::kAuto, -1},
      {"RRE", fb::kEncodingRRE, enc::TightMode::kAuto, -1},
      {"CoRRE", fb::kEncodingCoRRE, enc::TightMode::kAuto, -1},
      {"Hextile", fb::kEncodingHextile, enc::TightMode::kAuto, -1},
      {"Zlib", fb::kEncodingZlib, enc::TightMode::kAuto, -1},
      {"ZlibHex", fb::kEncodingZlibHex, enc::TightMode::kAuto, -1},
      {"Tight", fb::kEncodingTight, enc::TightMode::kAuto, -1},
      {"TightJPEG", fb::kEncodingTight, enc::TightMode::kJpeg, 6},
      {"ZRLE", fb::kEncodingZRLE, enc::TightMode::kAuto, -1},
      {"ZYWRLE", fb::kEncodingZYWRLE, enc::TightMode::kAuto, -1},
  };

  std::vector<uint8_t> memSrc(size_t(kW) * kH * 4, 0x5A), memDst(size_t(kW) * kH * 4);
  std::vector<uint8_t> inflateOut(1 << 20), jpegRow(size_t(kW) * 3);
  auto memcpyOnce = [&] {
    std::memcpy(memDst.data(), memSrc.data(), memSrc.size());
    asm volatile("" : : "r"(memDst.data()) : "memory");
  };
  double memcpyTime = Median(15, nullptr, memcpyOnce);
  std::printf("floor memcpy of the output (%.1f MB): %.0f Mpixel/s\n\n", memSrc.size() / 1e6,
              kMpix / memcpyTime);
  std::printf("%-10s %-8s %-6s %10s %10s %12s %12s %8s %10s\n", "encoding", "image", "format",
              "wire KB", "Mpixel/s", "inflate Mp/s", "libjpeg Mp/s", "ratio", "allocs/fr");

  struct Goal {
    std::string name;
    double measured;
    const char* unit;
    bench::Goal goal;
    double value;
  };
  std::vector<Goal> goals;
  for (int ii = 0; ii < 3; ++ii) {
    for (const Fmt& f : formats) {
      for (const Case& c : cases) {
        if (!std::strstr(c.name, filter)) continue;
        if (c.encoding == fb::kEncodingTight && c.tight == enc::TightMode::kJpeg && ii != 2) {
          continue;  // JPEG is for the photograph
        }
        enc::Encoder encoder(f.pf);
        encoder.options().tightMode = c.tight;
        encoder.options().jpegQuality = c.jpegQuality;
        encoder.options().zywrleLevel = 1;
        // Two frames of the same screen through one encoder: the first warms
        // a decoder up, the second is the steady state.
        Frame first, second;
        encoder.SetTap(&first.tap);
        EncodeFrame(encoder, c.encoding, images[ii], first);
        encoder.SetTap(&second.tap);
        EncodeFrame(encoder, c.encoding, images[ii], second);

        fb::Framebuffer fbuf;
        fbuf.CreateLocalFramebuffer(kW, kH);
        fb::DecoderOptions dopt;
        dopt.jpegQuality = 8;  // ZYWRLE level 1, as encoded
        std::unique_ptr<fb::RectangleDecoder> dec;
        auto prepare = [&] {
          dec = std::make_unique<fb::RectangleDecoder>(fbuf);
          dec->SetPixelFormat(f.pf);
          dec->SetOptions(dopt);
          DecodeFrame(*dec, first);
        };
        prepare();
        long before = gAllocations.load();
        DecodeFrame(*dec, second);
        long allocs = gAllocations.load() - before;
        // Decoding and its floors are timed in alternation, so a change in
        // the machine's load affects both; medians of each and of the ratio.
        bool zlibBased = c.encoding == fb::kEncodingZlib || c.encoding == fb::kEncodingZlibHex ||
                         (c.encoding == fb::kEncodingTight && c.tight != enc::TightMode::kJpeg) ||
                         c.encoding == fb::kEncodingZRLE || c.encoding == fb::kEncodingZYWRLE;
        std::vector<double> td, ti, tj, tm, rInflate, rJpeg, rMemcpy;
        for (int round = 0; round < 9; ++round) {
          double d = Median(1, prepare, [&] { DecodeFrame(*dec, second); });
          double m = Median(1, nullptr, memcpyOnce);
          double i = zlibBased ? InflateAlone(first.tap, second.tap, inflateOut) : 0;
          double j = second.tap.jpegs.empty() ? 0 : LibjpegAlone(second.tap, jpegRow);
          td.push_back(d);
          tm.push_back(m);
          ti.push_back(i);
          tj.push_back(j);
          rInflate.push_back(d / (i + m));
          rJpeg.push_back(j > 0 ? d / j : 0);
          rMemcpy.push_back(m / d);
        }
        auto med = [](std::vector<double> v) {
          std::sort(v.begin(), v.end());
          return v[v.size() / 2];
        };
        double t = med(td), inflateT = med(ti), jpegT = med(tj);
        double mps = kMpix / t;
        double ratio = 0;
        std::string label = std::string(c.name) + " " + imageNames[ii] + " " + f.name;
        if (c.encoding == fb::kEncodingRaw) {
          ratio = med(rMemcpy);
          goals.push_back(Goal{label + " vs memcpy", ratio * 100, "%", bench::Goal::AtLeast, 50});
        } else if (c.encoding == fb::kEncodingTight && c.tight == enc::TightMode::kJpeg) {
          ratio = med(rJpeg);
          goals.push_back(Goal{label + " vs libjpeg alone", ratio, "x", bench::Goal::AtMost, 1.15});
        } else if (c.encoding == fb::kEncodingZlib || c.encoding == fb::kEncodingTight ||
                   c.encoding == fb::kEncodingZRLE) {
          ratio = med(rInflate);
          goals.push_back(Goal{label + " vs inflate+memcpy", ratio, "x", bench::Goal::AtMost, 1.3});
        } else if ((c.encoding == fb::kEncodingHextile || c.encoding == fb::kEncodingRRE ||
                    c.encoding == fb::kEncodingCoRRE) &&
                   ii == 0) {
          goals.push_back(Goal{label, mps, "Mpixel/s", bench::Goal::AtLeast, 300});
        } else if (zlibBased) {
          ratio = med(rInflate);
        }
        std::printf("%-10s %-8s %-6s %10.0f %10.0f %12.0f %12.0f %8.2f %10ld\n", c.name,
                    imageNames[ii], f.name, second.wire.size() / 1024.0, mps,
                    inflateT > 0 ? kMpix / inflateT : 0.0, jpegT > 0 ? kMpix / jpegT : 0.0, ratio,
                    allocs);
        std::fflush(stdout);
      }
    }
  }
  std::printf("\n");
  bool allMet = true;
  for (const Goal& g : goals) {
    allMet &= bench::ReportTarget(g.name, g.measured, g.unit, g.goal, g.value);
  }
  return allMet ? 0 : 1;
}
