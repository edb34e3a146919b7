// A byte buffer that only grows: asked for n bytes when it holds n or fewer,
// it is replaced by one of n + 256 bytes (contents not kept).  Steady traffic
// therefore allocates nothing per rectangle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zarvik::fb {

class GrowBuffer {
 public:
  // logFormat is the level-4 line written on growth, with the new size.
  // failText is the message of the DecodeError thrown when memory runs out.
  GrowBuffer(const char* logFormat, const char* failText)
      : logFormat_(logFormat), failText_(failText) {}

  uint8_t* Ensure(size_t n) {
    if (size_ > n) return data_.get();
    return Grow(n);
  }
  uint8_t* data() { return data_.get(); }
  size_t size() const { return size_; }

 private:
  uint8_t* Grow(size_t n);

  const char* logFormat_;
  const char* failText_;
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

}  // namespace zarvik::fb
