/*
 * Keeps the viewer's drawing on a layer the size of the desktop, apart from the desktop's own
 * pixels. Apply decodes one message and either sets the pen or draws; shapes are broken into
 * lines, and lines into stamps of the pen, which fill the layer. Stamping also grows two
 * rectangles: bounds_ covers what is drawn since the last clear, changed_ what has not yet been
 * collected by TakeChanged. PaintOver copies the drawn pixels onto a desktop image. Nothing here
 * locks, so the caller must serialise the calls.
 */
#include "zarvik/hostsim/host_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "zarvik/common/byte_order.h"

namespace zarvik::hostsim {

namespace {

// An empty rectangle counts as nothing, so its corner does not stretch the result.
fb::Rect Union(const std::optional<fb::Rect>& a, const fb::Rect& b) {
  if (!a || a->empty()) return b;
  if (b.empty()) return *a;
  const int x0 = std::min(a->x, b.x), y0 = std::min(a->y, b.y);
  const int x1 = std::max(a->x + a->w, b.x + b.w), y1 = std::max(a->y + a->h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

// COLORREF 0x00BBGGRR as a desktop pixel 0xFFRRGGBB.
uint32_t PixelOf(uint32_t colorref) {
  // Red sits in the low byte, so 0x000000FF becomes 0xFFFF0000. The top byte is set even for
  // black, because the layer uses 0 for "not drawn".
  const uint32_t r = colorref & 0xFF, g = (colorref >> 8) & 0xFF, b = (colorref >> 16) & 0xFF;
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Widths beyond this are taken as this: a pen is never wider than a
// viewer offers, and a stray value must not paint the whole screen.
constexpr int kWidestPen = 64;

}  // namespace

void HostDrawing::Resize(int width, int height) {
  // Apply calls this for each message, so an unchanged size must leave the drawing alone. A new
  // size discards it, while pen width and colour stay.
  if (width == w_ && height == h_) return;
  w_ = std::max(width, 0);
  h_ = std::max(height, 0);
  layer_.assign(size_t(w_) * size_t(h_), 0);
  bounds_.reset();
  changed_.reset();
  last_.reset();
}

void HostDrawing::Clear() {
  // The area must be noted before bounds_ is forgotten: changed_ outlives the clear and tells that
  // the desktop beneath has to be sent again.
  if (bounds_) Changed(*bounds_);
  std::fill(layer_.begin(), layer_.end(), 0u);
  bounds_.reset();
  last_.reset();
}

void HostDrawing::Changed(const fb::Rect& r) {
  const fb::Rect clipped = fb::Intersect(r, {0, 0, w_, h_});
  if (clipped.empty()) return;
  changed_ = Union(changed_, clipped);
}

void HostDrawing::Stamp(int x, int y) {
  // An odd pen is centred on the point; an even one reaches one pixel further left and up. Width 4
  // at x = 10 covers 8 to 11.
  const int lo = width_ / 2;
  const fb::Rect r = fb::Intersect({x - lo, y - lo, width_, width_}, {0, 0, w_, h_});
  if (r.empty()) return;
  for (int yy = r.y; yy < r.y + r.h; ++yy) {
    uint32_t* row = layer_.data() + size_t(yy) * size_t(w_);
    std::fill(row + r.x, row + r.x + r.w, colour_);
  }
  bounds_ = Union(bounds_, r);
  Changed(r);
}

void HostDrawing::Line(int x0, int y0, int x1, int y1) {
  // Bresenham, with the pen stamped on every point.
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  // dy is negative, so err weighs both axes, and both tests below use the same e2 to allow a
  // diagonal step. From (0,0) to (2,1) the points are (0,0), (1,1) and (2,1).
  int err = dx + dy;
  for (;;) {
    Stamp(x0, y0);
    // Tested after stamping, so a line of no length still paints one point.
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void HostDrawing::Ellipse(int left, int top, int right, int bottom) {
  const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
  const double rx = (right - left) / 2.0, ry = (bottom - top) / 2.0;
  // Enough steps that neighbouring points touch, joined by lines anyway.
  const int steps = std::max(16, int(4 * (rx + ry)));
  // Starts at angle 0, where the last step also ends, which closes the outline. A box of 100 by 50
  // takes 4 * (50 + 25) = 300 steps.
  int px = int(std::lround(cx + rx)), py = int(std::lround(cy));
  for (int i = 1; i <= steps; ++i) {
    const double a = 2 * M_PI * i / steps;
    const int x = int(std::lround(cx + rx * std::cos(a)));
    const int y = int(std::lround(cy + ry * std::sin(a)));
    Line(px, py, x, y);
    px = x;
    py = y;
  }
}

void HostDrawing::Apply(const uint8_t* m, int width, int height) {
  Resize(width, height);
  const int kind = m[1];
  const int top = LoadLE16(m + 2), bottom = LoadLE16(m + 4);
  const int left = LoadLE16(m + 6), right = LoadLE16(m + 8);
  const uint16_t value16 = LoadLE16(m + 10);
  const uint32_t value32 = LoadLE32(m + 12);
  // Rectangles may come inverted from a viewer; drawn as they span.
  const int x0 = std::min(left, right), x1 = std::max(left, right);
  const int y0 = std::min(top, bottom), y1 = std::max(top, bottom);
  switch (kind) {
    case 1:  // a freehand point, joined to the stroke's last one
      if (last_) {
        Line(last_->first, last_->second, left, top);
      } else {
        Stamp(left, top);
      }
      last_ = std::make_pair(left, top);
      break;
    case 2:
      last_.reset();
      break;
    case 3:
      // Lines use the corners as received: sorting them would turn (10,0)-(0,10) into the other
      // diagonal.
      Line(left, top, right, bottom);
      break;
    case 4:
      Line(left, bottom, right, top);
      break;
    case 5:
      Ellipse(x0, y0, x1, y1);
      break;
    case 6:
      Line(x0, y0, x1, y0);
      Line(x1, y0, x1, y1);
      Line(x1, y1, x0, y1);
      Line(x0, y1, x0, y0);
      break;
    case 8:
    case 11:
      Clear();
      break;
    case 9:
      // A width of 0 becomes 1, as Stamp would otherwise fill nothing; 500 becomes 64.
      width_ = std::clamp(int(value16), 1, kWidestPen);
      break;
    case 10:
      colour_ = PixelOf(value32);
      break;
    default:  // the mode switches (0, 12) change nothing on the screen
      break;
  }
}

void HostDrawing::PaintOver(enc::Image& desktop) const {
  // Both images are indexed with w_, so a desktop of another size is left untouched.
  if (!bounds_ || desktop.width != w_ || desktop.height != h_) return;
  const fb::Rect& b = *bounds_;
  for (int y = b.y; y < b.y + b.h; ++y) {
    const uint32_t* from = layer_.data() + size_t(y) * size_t(w_);
    uint32_t* to = desktop.pixels.data() + size_t(y) * size_t(w_);
    for (int x = b.x; x < b.x + b.w; ++x)
      if (from[x]) to[x] = from[x];
  }
}

std::optional<fb::Rect> HostDrawing::TakeChanged() { return std::exchange(changed_, std::nullopt); }

std::optional<fb::Rect> HostDrawing::Bounds() const { return bounds_; }

}  // namespace zarvik::hostsim
