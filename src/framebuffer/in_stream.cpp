#include "zarvik/framebuffer/in_stream.h"

#include <cstring>

namespace zarvik::fb {

void InStream::Skip(uint64_t n) {
  uint8_t scratch[4096];
  while (n > 0) {
    size_t chunk = n < sizeof(scratch) ? size_t(n) : sizeof(scratch);
    ReadExact(scratch, chunk);
    n -= chunk;
  }
}

void MemoryInStream::ReadExact(void* buffer, size_t n) {
  if (n > size_ - pos_) {
    pos_ = size_;
    throw DecodeError("ReadExact: Socket error while reading.");
  }
  if (n) std::memcpy(buffer, data_ + pos_, n);
  pos_ += n;
}

}  // namespace zarvik::fb
