// The viewer's copy of the remote desktop: width x height pixels 0xFFRRGGBB
// (row-major, the layout of QImage::Format_RGB32) behind one bitmap lock.
// Every drawing operation clips to the framebuffer, so nothing a host sends can
// write outside it.  Drawing operations expect the caller to hold the lock for
// the whole batch (see DrawBatch).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zarvik::fb {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  bool operator==(const Rect&) const = default;
};

// Intersection of two rectangles; empty when they do not overlap.
Rect Intersect(const Rect& a, const Rect& b);

class Framebuffer {
 public:
  static constexpr uint32_t kBackground = 0xFFCCCCCC;  // light grey
  // Largest framebuffer accepted (pixels); a desktop size beyond it is refused.
  static constexpr uint64_t kMaxPixels = uint64_t(1) << 27;

  Framebuffer() = default;
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;

  // Re-creates the bitmap at w x h, all light grey; earlier content is not
  // kept.  Takes the bitmap lock itself.  Throws DecodeError for a size beyond
  // kMaxPixels (the framebuffer is then left as it was).
  void CreateLocalFramebuffer(int w, int h);

  std::mutex& mutex() { return mutex_; }
  // The size may be read without the lock (it changes under it, from either
  // reader thread); pixels only under it.
  int width() const { return width_.load(std::memory_order_relaxed); }
  int height() const { return height_.load(std::memory_order_relaxed); }
  Rect bounds() const { return Rect{0, 0, width(), height()}; }
  uint32_t* row(int y) { return pixels_.data() + size_t(y) * size_t(width()); }
  const uint32_t* row(int y) const { return pixels_.data() + size_t(y) * size_t(width()); }
  uint32_t pixel(int x, int y) const { return row(y)[x]; }

  // --- Drawing; the caller holds the lock. ---
  void FillSolid(int x, int y, int w, int h, uint32_t colour);
  // Writes w x h colours from src (stride in pixels) at (x, y), clipped.
  void PutPixels(int x, int y, int w, int h, const uint32_t* src, size_t stride);
  // Copies (srcX, srcY, w, h) to (x, y) as one blit within the same image:
  // overlapping areas give the source as it was before the copy.  Parts of the
  // source outside the framebuffer are not copied.
  void CopyRect(int srcX, int srcY, int x, int y, int w, int h);

  // A copy of the pixels, taken under the lock (tests, capture).
  std::vector<uint32_t> Snapshot();

 private:
  std::mutex mutex_;
  std::atomic<int> width_{0}, height_{0};
  std::vector<uint32_t> pixels_;
};

// One drawing batch: holds the bitmap lock from construction to destruction,
// so it is released on every way out, exceptions included.
class DrawBatch {
 public:
  explicit DrawBatch(Framebuffer& fb) : lock_(fb.mutex()) {}

 private:
  std::lock_guard<std::mutex> lock_;
};

}  // namespace zarvik::fb
