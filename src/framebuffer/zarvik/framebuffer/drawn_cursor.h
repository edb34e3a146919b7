// The cursor the viewer paints into the framebuffer itself from the host's
// cursor-shape updates.  It keeps the framebuffer area under it, lifts itself
// out of the way of every rectangle being decoded over it, and moves with the
// local mouse or the host's pointer-position updates.  Lock order: the cursor
// lock, then the bitmap lock; never the other way round.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "zarvik/framebuffer/framebuffer.h"

namespace zarvik::fb {

class DrawnCursor {
 public:
  using InvalidateFn = std::function<void(const Rect&)>;

  explicit DrawnCursor(Framebuffer& fb) : fb_(fb) {}
  DrawnCursor(const DrawnCursor&) = delete;
  DrawnCursor& operator=(const DrawnCursor&) = delete;

  void SetInvalidateCallback(InvalidateFn fn);

  // Replaces the cursor (the old one is freed first).  pixels are colours
  // 0xFFRRGGBB, mask one byte per pixel (non-zero = opaque).  The hot spot is
  // clamped into the shape.  A shape of zero size leaves no cursor.
  void SetShape(int width, int height, int hotX, int hotY, std::vector<uint32_t> pixels,
                std::vector<uint8_t> mask);
  void FreeDrawnCursor();
  // Framebuffer position of the hot spot.
  void MoveDrawnCursor(int x, int y);
  void LockCursorArea(int x, int y, int w, int h);
  void UnlockCursorArea();

  // Inspection (tests, the view's pointer handling).
  bool active();
  bool hidden();
  Rect CursorRectOnScreen();
  void Position(int* x, int* y);

 private:
  Rect OnScreenLocked() const;
  bool OverlapsLocked(const Rect& area) const;
  void SaveUnderCursor();
  void RestoreUnderCursor();
  void PaintDrawnCursor();
  void FreeLocked();
  void Invalidate(const Rect& r);

  Framebuffer& fb_;
  std::mutex mutex_;  // the cursor lock
  InvalidateFn invalidate_;
  bool active_ = false;
  int width_ = 0, height_ = 0;
  int hotX_ = 0, hotY_ = 0;
  std::vector<uint32_t> pixels_;
  std::vector<uint8_t> mask_;
  int posX_ = 0, posY_ = 0;
  std::vector<uint32_t> save_;  // the area under the cursor, at its top-left
  bool hidden_ = false;
  bool locked_ = false;
  Rect lockedArea_;
};

}  // namespace zarvik::fb
