// What the host draws for the viewer's drawing messages (client message 17):
// freehand strokes, lines, ellipses and rectangles in the pen's colour and
// width, on a layer over the desktop that stays until it is cleared.  The
// areas it changes are kept until the next update takes them.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "zarvik/encoders/encoder.h"
#include "zarvik/framebuffer/framebuffer.h"

namespace zarvik::hostsim {

class HostDrawing {
 public:
  // One whole message 17 (16 bytes, type byte first) on a desktop of this
  // size; a desktop of another size than before starts without drawings.
  void Apply(const uint8_t* message, int width, int height);
  // The drawings over the desktop (of the size last applied; another size
  // gets nothing).
  void PaintOver(enc::Image& desktop) const;
  // The part of the desktop changed since the last call; nothing when none.
  std::optional<fb::Rect> TakeChanged();
  // Whether something changed since the last TakeChanged.
  bool HasChanged() const { return changed_.has_value(); }
  // Where drawings are; nothing when there are none.
  std::optional<fb::Rect> Bounds() const;

  // The pen: 0xFFRRGGBB and pixels.
  uint32_t colour() const { return colour_; }
  int width() const { return width_; }

 private:
  void Resize(int width, int height);
  void Clear();
  // A square of the pen's width centred on the point.
  void Stamp(int x, int y);
  void Line(int x0, int y0, int x1, int y1);
  void Ellipse(int left, int top, int right, int bottom);
  void Changed(const fb::Rect& r);

  int w_ = 0, h_ = 0;
  // 0: nothing drawn there; otherwise the colour (0xFFRRGGBB).
  std::vector<uint32_t> layer_;
  std::optional<fb::Rect> bounds_, changed_;
  // A session's pen starts red, 4 pixels wide, as the viewer's does.
  uint32_t colour_ = 0xFFFF0000u;
  int width_ = 4;
  // The freehand stroke's last point, while one is being drawn.
  std::optional<std::pair<int, int>> last_;
};

}  // namespace zarvik::hostsim
