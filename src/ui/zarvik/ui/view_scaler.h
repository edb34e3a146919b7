// Smooth scaling of parts of the desktop picture for the view.
//
// The view repaints only what changed, so the scaler works on any rectangle of
// the scaled picture and gives exactly the pixels a scale of the whole picture
// would have there: a partial repaint never leaves a seam.  Per axis the
// filter is a plain copy at 1:1, an area average when shrinking (every remote
// pixel counts with the share of it a view pixel covers) and a linear blend of
// the two nearest remote pixels when enlarging.  RemoteToViewRect
// (view_geometry.h) uses the same footprints to find the view pixels a remote
// change touches.
#pragma once

#include <cstdint>
#include <vector>

namespace zarvik::ui {

// Filter kind of one axis for a scale of num / den.
enum class ScaleFilter { kCopy, kAreaAverage, kLinear };
ScaleFilter FilterFor(int num, int den);

// The view pixels [lo, hi) whose filtered value reads any of the remote pixels
// [a1, a2) of an axis scaled by num / den (num, den > 0, a1 < a2).
void ScaledSpan(int a1, int a2, int num, int den, int& lo, int& hi);

class ViewScaler {
 public:
  // Source size and scale per axis (all positive).  The tables are rebuilt
  // only when one of these changes.
  void Configure(int srcWidth, int srcHeight, int numX, int denX, int numY, int denY);

  // Size of the whole scaled picture: ceil(src x num / den).
  int scaledWidth() const { return int(x_.first.size()); }
  int scaledHeight() const { return int(y_.first.size()); }

  // Writes the w x h pixels at (x, y) of the scaled picture to out (stride in
  // pixels).  The rectangle must lie inside the scaled picture; src is the
  // whole source picture, 0xFFRRGGBB, with srcStride pixels a row.
  void Scale(const uint32_t* src, int srcStride, int x, int y, int w, int h, uint32_t* out,
             int outStride);

 private:
  // Filter taps of one axis: view pixel i reads source pixels first[i] ...
  // first[i] + count[i] - 1 with weights (sum 256) at i x maxTaps; padded
  // axes give every pixel maxTaps taps.
  struct Axis {
    int srcSize = 0, num = 0, den = 0;
    ScaleFilter filter = ScaleFilter::kCopy;
    int maxTaps = 1;
    std::vector<int> first;
    std::vector<uint8_t> count;
    std::vector<uint16_t> weights;
    std::vector<uint32_t> laneWeights;
    void Build(int size, int n, int d, bool padded);
  };
  void Horizontal(const uint32_t* srcRow, int x, int w, uint32_t* out) const;

  Axis x_, y_;
  // Horizontally filtered source rows, a ring of y_.maxTaps rows.
  std::vector<uint32_t> ring_;
  std::vector<int> ringRow_;
  std::vector<uint32_t> sumRB_, sumG_;
};

}  // namespace zarvik::ui
