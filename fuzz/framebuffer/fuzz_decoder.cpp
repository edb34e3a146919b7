// Drives one decoder family over arbitrary bytes: a pixel format, decoder
// options and then rectangles (header + payload) until the bytes run out, all
// into a small framebuffer so out-of-bounds writes show.
#include <cstddef>
#include <cstdint>

#include "zarvik/common/byte_order.h"
#include "zarvik/framebuffer/encodings.h"
#include "zarvik/framebuffer/rectangle_decoder.h"

using namespace zarvik::fb;

namespace {

// Encodings of the family this target covers (FUZZ_FAMILY set by CMake).
#if FUZZ_FAMILY == 0
const int32_t kEncodings[] = {kEncodingRaw, kEncodingCopyRect};
#elif FUZZ_FAMILY == 1
const int32_t kEncodings[] = {kEncodingRRE, kEncodingCoRRE};
#elif FUZZ_FAMILY == 2
const int32_t kEncodings[] = {kEncodingHextile};
#elif FUZZ_FAMILY == 3
const int32_t kEncodings[] = {kEncodingZlib, kEncodingZlibHex};
#elif FUZZ_FAMILY == 4
const int32_t kEncodings[] = {kEncodingTight};
#elif FUZZ_FAMILY == 5
const int32_t kEncodings[] = {kEncodingZRLE, kEncodingZYWRLE};
#else
const int32_t kEncodings[] = {kEncodingXCursor, kEncodingRichCursor, kEncodingPointerPos,
                              kEncodingRaw};
#endif
constexpr size_t kCount = sizeof(kEncodings) / sizeof(kEncodings[0]);

}  // namespace

// Input: 16-byte pixel format, 1 options byte, then per rectangle 10 bytes
// (x, y, w, h big-endian, encoding selector, long-header byte) and its payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17) return 0;
  PixelFormat pf = PixelFormat::Parse(data);
  uint8_t opt = data[16];
  Framebuffer fb;
  fb.CreateLocalFramebuffer(33 + (opt & 31), 29);
  RectangleDecoder dec(fb);
  dec.SetPixelFormat(pf);
  DecoderOptions options;
  options.enableJpeg = opt & 0x20;
  options.jpegQuality = (opt >> 6) * 3;
  dec.SetOptions(options);
  MemoryInStream in(data + 17, size - 17);
  try {
    for (int n = 0; n < 64 && in.remaining() >= 10; ++n) {
      uint8_t h[10];
      in.ReadExact(h, 10);
      RectHeader header;
      header.x = zarvik::LoadBE16(h);
      header.y = zarvik::LoadBE16(h + 2);
      header.width = zarvik::LoadBE16(h + 4);
      header.height = zarvik::LoadBE16(h + 6);
      header.encoding = kEncodings[h[8] % kCount];
      header.longHeader = h[8] & 0x80;
      header.extra[0] = h[9];
      dec.DecodeRectangle(header, in);
    }
  } catch (const DecodeError&) {
  }
  return 0;
}
