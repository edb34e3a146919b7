/*
 * Reduces a block of pixel values to a background and the solid rectangles that lie on it. Neither
 * function keeps state between calls.
 */
#include "subrects.h"

#include <unordered_map>

namespace zarvik::enc {

bool FindSubrects(const uint32_t* vals, size_t stride, int w, int h, uint32_t bg, size_t limit,
                  std::vector<SubRect>& out) {
  out.clear();
  std::vector<uint8_t> covered(size_t(w) * size_t(h), 0);
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = vals + size_t(y) * stride;
    for (int x = 0; x < w; ++x) {
      uint32_t v = row[x];
      if (v == bg || covered[size_t(y) * w + x]) continue;
      // Grows right first, then down by whole rows of the same width; covered pixels stop the
      // growth, so rectangles never overlap.
      int rw = 1;
      while (x + rw < w && row[x + rw] == v && !covered[size_t(y) * w + x + rw]) ++rw;
      int rh = 1;
      for (; y + rh < h; ++rh) {
        const uint32_t* next = vals + size_t(y + rh) * stride;
        bool same = true;
        for (int i = 0; i < rw && same; ++i) {
          same = next[x + i] == v && !covered[size_t(y + rh) * w + x + i];
        }
        if (!same) break;
      }
      for (int j = 0; j < rh; ++j) {
        for (int i = 0; i < rw; ++i) covered[size_t(y + j) * w + x + i] = 1;
      }
      // Exactly limit rectangles still succeed; on failure out holds only part of the cover.
      if (out.size() >= limit) return false;
      out.push_back(SubRect{x, y, rw, rh, v});
    }
  }
  return true;
}

// The block must not be empty. On a tie the value that reached the count first wins: A, B, B, A
// gives B.
uint32_t MostFrequent(const uint32_t* vals, size_t stride, int w, int h) {
  std::unordered_map<uint32_t, size_t> counts;
  uint32_t best = vals[0];
  size_t bestCount = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t v = vals[size_t(y) * stride + x];
      size_t c = ++counts[v];
      if (c > bestCount) {
        bestCount = c;
        best = v;
      }
    }
  }
  return best;
}

}  // namespace zarvik::enc
