// BGR0 screen pixels to the encoders' limited-range BT.601 YUV 4:2:0.
// libswscale has no unscaled path for 32-bit input and its general one costs
// several times this, and the conversion runs on every recorded frame.
#pragma once

#include <cstdint>

namespace zarvik::recorder {

// Destination planes: luma full size, the two chroma planes half each way.
struct Yuv420Planes {
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  int yStride = 0;
  int uStride = 0;
  int vStride = 0;
};

// Converts a width x height picture of BGR0 pixels (bytes B, G, R, unused;
// `stride` bytes from one row to the next) into `dst`.  Width and height
// must be even; each chroma sample is the rounded mean of its 2x2 block.
// Uses the fastest path the processor has; every path gives the same bytes.
void ConvertBgr0ToYuv420(const uint8_t* src, int stride, int width, int height,
                         const Yuv420Planes& dst);

// The plain loop: runs everywhere and defines the result.
void ConvertBgr0ToYuv420Scalar(const uint8_t* src, int stride, int width, int height,
                               const Yuv420Planes& dst);

// Whether this processor (and build) has the AVX2 path below.
bool HaveAvx2Converter();
// The AVX2 path; only to be called when HaveAvx2Converter() is true.
void ConvertBgr0ToYuv420Avx2(const uint8_t* src, int stride, int width, int height,
                             const Yuv420Planes& dst);

}  // namespace zarvik::recorder
