/*
 * Replaces the buffer by a larger one when Ensure finds it too small, turning a failed allocation
 * into a DecodeError.
 */
#include "grow_buffer.h"

#include <new>

#include "zarvik/common/log.h"
#include "zarvik/framebuffer/in_stream.h"

namespace zarvik::fb {

uint8_t* GrowBuffer::Grow(size_t n) {
  size_t want = n + 256;
  std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[want]);
  if (!fresh) throw DecodeError(failText_);
  // The old block is freed only here, so a failed growth leaves it intact.
  data_ = std::move(fresh);
  size_ = want;
  Log::Get().Print(4, logFormat_, int(want));
  return data_.get();
}

}  // namespace zarvik::fb
