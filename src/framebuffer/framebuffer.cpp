/*
 * Holds the 32-bit pixel image that the decoders draw into. FillSolid, PutPixels and CopyRect clip
 * against bounds() first, so a rectangle reaching outside the image touches only the pixels inside
 * it. They take no lock themselves and the decoders wrap their drawing in a DrawBatch, while
 * CreateLocalFramebuffer and Snapshot lock mutex_ on their own.
 */
#include "zarvik/framebuffer/framebuffer.h"

#include <algorithm>
#include <cstring>

#include "zarvik/common/log.h"
#include "zarvik/framebuffer/in_stream.h"

namespace zarvik::fb {

Rect Intersect(const Rect& a, const Rect& b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  if (x1 <= x0 || y1 <= y0) return Rect{};
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

void Framebuffer::CreateLocalFramebuffer(int w, int h) {
  // The signs are tested before the casts, and the product is taken in 64 bits: 65536 x 65536
  // would wrap to 0 in 32.
  if (w < 0 || h < 0 || uint64_t(w) * uint64_t(h) > kMaxPixels) {
    Log::Get().Print(0, "Framebuffer size %dx%d refused\n", w, h);
    throw DecodeError("Error creating local image of screen.");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint32_t> fresh(size_t(w) * size_t(h), kBackground);
  pixels_.swap(fresh);
  width_.store(w, std::memory_order_relaxed);
  height_.store(h, std::memory_order_relaxed);
}

void Framebuffer::FillSolid(int x, int y, int w, int h, uint32_t colour) {
  Rect r = Intersect(Rect{x, y, w, h}, bounds());
  if (r.empty()) return;
  for (int j = 0; j < r.h; ++j) {
    uint32_t* p = row(r.y + j) + r.x;
    std::fill(p, p + r.w, colour);
  }
}

void Framebuffer::PutPixels(int x, int y, int w, int h, const uint32_t* src, size_t stride) {
  Rect r = Intersect(Rect{x, y, w, h}, bounds());
  if (r.empty()) return;
  // Skips the source pixels clipped off at the top and left, with stride counted in pixels: x = -2
  // starts 2 pixels into each row.
  const uint32_t* s = src + size_t(r.y - y) * stride + size_t(r.x - x);
  for (int j = 0; j < r.h; ++j) {
    std::memcpy(row(r.y + j) + r.x, s + size_t(j) * stride, size_t(r.w) * 4);
  }
}

void Framebuffer::CopyRect(int srcX, int srcY, int x, int y, int w, int h) {
  // Clip the source to the framebuffer, move the destination with it, then
  // clip the destination and move the source back accordingly.
  Rect src = Intersect(Rect{srcX, srcY, w, h}, bounds());
  if (src.empty()) return;
  int dx = x - srcX, dy = y - srcY;
  Rect dst = Intersect(Rect{src.x + dx, src.y + dy, src.w, src.h}, bounds());
  if (dst.empty()) return;
  int sx = dst.x - dx, sy = dst.y - dy;
  // Row order decides whether an overlapping copy reads rows already written.
  if (dst.y > sy) {
    // When moving down by one row, row 5 must reach row 6 before row 4 overwrites it.
    for (int j = dst.h - 1; j >= 0; --j) {
      std::memmove(row(dst.y + j) + dst.x, row(sy + j) + sx, size_t(dst.w) * 4);
    }
  } else {
    for (int j = 0; j < dst.h; ++j) {
      std::memmove(row(dst.y + j) + dst.x, row(sy + j) + sx, size_t(dst.w) * 4);
    }
  }
}

std::vector<uint32_t> Framebuffer::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is complete before the lock is released.
  return pixels_;
}

}  // namespace zarvik::fb
