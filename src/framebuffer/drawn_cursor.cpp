/*
 * Draws the cursor straight into the framebuffer's pixels and keeps a copy of what lies beneath,
 * so that it can be taken away again. Each showing is SaveUnderCursor then PaintDrawnCursor, and
 * RestoreUnderCursor undoes it; position, hot spot and size must not change in between, as both
 * ends compute the same clipped rectangle from them. Code that draws into the picture brackets its
 * work with LockCursorArea and UnlockCursorArea, which hide an overlapping cursor and show it
 * again. The public methods take mutex_ first and the helpers take the bitmap lock inside it.
 */
#include "zarvik/framebuffer/drawn_cursor.h"

#include <algorithm>

namespace zarvik::fb {

namespace {

// Strict overlap: rectangles that only touch do not overlap.
bool Overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

}  // namespace

void DrawnCursor::SetInvalidateCallback(InvalidateFn fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  invalidate_ = std::move(fn);
}

// Reached with mutex_ held, so the callback must not call back into a method that locks it:
// std::mutex is not recursive.
void DrawnCursor::Invalidate(const Rect& r) {
  if (invalidate_ && !r.empty()) invalidate_(r);
}

Rect DrawnCursor::OnScreenLocked() const {
  Rect r = Intersect(Rect{posX_ - hotX_, posY_ - hotY_, width_, height_}, fb_.bounds());
  return r.empty() ? Rect{} : r;
}

bool DrawnCursor::OverlapsLocked(const Rect& area) const {
  return Overlap(Rect{posX_ - hotX_, posY_ - hotY_, width_, height_}, area);
}

void DrawnCursor::SaveUnderCursor() {
  DrawBatch batch(fb_);
  Rect r = OnScreenLocked();
  for (int j = 0; j < r.h; ++j) {
    // The clipped area is packed from the start of save_, but rows stay width_ apart, which is the
    // stride RestoreUnderCursor reads with.
    std::copy_n(fb_.row(r.y + j) + r.x, r.w, save_.data() + size_t(j) * size_t(width_));
  }
}

void DrawnCursor::RestoreUnderCursor() {
  Rect r;
  {
    DrawBatch batch(fb_);
    r = OnScreenLocked();
    // The saved area may be smaller than the cursor rectangle when the
    // framebuffer has been re-created smaller in between; clipping keeps it
    // inside both.
    fb_.PutPixels(r.x, r.y, std::min(r.w, width_), std::min(r.h, height_), save_.data(),
                  size_t(width_));
  }
  // Called after the batch has gone out of scope, so the callback does not run inside it.
  Invalidate(r);
}

void DrawnCursor::PaintDrawnCursor() {
  Rect r;
  {
    DrawBatch batch(fb_);
    int left = posX_ - hotX_, top = posY_ - hotY_;
    for (int i = 0; i < height_; ++i) {
      int y = top + i;
      if (y < 0 || y >= fb_.height()) continue;
      uint32_t* row = fb_.row(y);
      for (int j = 0; j < width_; ++j) {
        int x = left + j;
        size_t k = size_t(i) * size_t(width_) + size_t(j);
        if (mask_[k] && x >= 0 && x < fb_.width()) row[x] = pixels_[k];
      }
    }
    r = OnScreenLocked();
  }
  Invalidate(r);
}

void DrawnCursor::SetShape(int width, int height, int hotX, int hotY, std::vector<uint32_t> pixels,
                           std::vector<uint8_t> mask) {
  std::lock_guard<std::mutex> lock(mutex_);
  FreeLocked();
  if (width <= 0 || height <= 0) return;
  width_ = width;
  height_ = height;
  // Keeps the hot spot inside the shape: 20 in a cursor 16 wide becomes 15.
  hotX_ = std::clamp(hotX, 0, width - 1);
  hotY_ = std::clamp(hotY, 0, height - 1);
  pixels_ = std::move(pixels);
  mask_ = std::move(mask);
  // Short input is padded with zeros, and a zero mask entry is not painted, so the paint loop
  // stays within both arrays.
  pixels_.resize(size_t(width) * size_t(height));
  mask_.resize(size_t(width) * size_t(height));
  save_.assign(size_t(width) * size_t(height), 0);
  SaveUnderCursor();
  PaintDrawnCursor();
  hidden_ = false;
  locked_ = false;
  active_ = true;
}

void DrawnCursor::FreeLocked() {
  if (!active_) return;
  // A hidden cursor has already been restored; doing it again would put old pixels over whatever
  // was drawn since.
  if (!hidden_) RestoreUnderCursor();
  save_.clear();
  pixels_.clear();
  mask_.clear();
  active_ = false;
}

void DrawnCursor::FreeDrawnCursor() {
  std::lock_guard<std::mutex> lock(mutex_);
  FreeLocked();
}

void DrawnCursor::LockCursorArea(int x, int y, int w, int h) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_) return;
  if (!locked_) {
    lockedArea_ = Rect{x, y, w, h};
    locked_ = true;
  } else {
    // Locks are not counted: a further call widens the area to the box around both, and one unlock
    // ends it. (0,0,10,10) and (20,5,10,10) give (0,0,30,15).
    int x0 = std::min(lockedArea_.x, x), y0 = std::min(lockedArea_.y, y);
    int x1 = std::max(lockedArea_.x + lockedArea_.w, x + w);
    int y1 = std::max(lockedArea_.y + lockedArea_.h, y + h);
    lockedArea_ = Rect{x0, y0, x1 - x0, y1 - y0};
  }
  if (!hidden_ && OverlapsLocked(lockedArea_)) {
    RestoreUnderCursor();
    hidden_ = true;
  }
}

void DrawnCursor::UnlockCursorArea() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_) return;
  if (hidden_) {
    // Saved afresh, because the pixels beneath may have been redrawn while the cursor was hidden.
    SaveUnderCursor();
    PaintDrawnCursor();
    hidden_ = false;
  }
  locked_ = false;
}

void DrawnCursor::MoveDrawnCursor(int x, int y) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (active_ && !hidden_) {
    // Must come before the position changes, or the saved pixels would be put back at the new
    // place.
    RestoreUnderCursor();
    hidden_ = true;
  }
  posX_ = x;
  posY_ = y;
  // Inside a locked area the cursor stays hidden until UnlockCursorArea. Without an active shape
  // only the position is kept, for the next SetShape.
  if (active_ && (!locked_ || !OverlapsLocked(lockedArea_))) {
    SaveUnderCursor();
    PaintDrawnCursor();
    hidden_ = false;
  }
}

bool DrawnCursor::active() {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

bool DrawnCursor::hidden() {
  std::lock_guard<std::mutex> lock(mutex_);
  return hidden_;
}

Rect DrawnCursor::CursorRectOnScreen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return OnScreenLocked();
}

void DrawnCursor::Position(int* x, int* y) {
  std::lock_guard<std::mutex> lock(mutex_);
  *x = posX_;
  *y = posY_;
}

}  // namespace zarvik::fb
