// Solid subrectangles covering every pixel that differs from a background.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarvik::enc {

struct SubRect {
  int x, y, w, h;
  uint32_t value;
};

// Greedy cover of a w x h block (stride in values).  Stops and returns false
// once more than `limit` subrectangles would be needed.
bool FindSubrects(const uint32_t* vals, size_t stride, int w, int h, uint32_t bg, size_t limit,
                  std::vector<SubRect>& out);

// The most frequent value of a block.
uint32_t MostFrequent(const uint32_t* vals, size_t stride, int w, int h);

}  // namespace zarvik::enc
