/*
 * Builds block reads and skipping on ReadView, which lends out a stretch of bytes that may be
 * shorter than asked for. The default copies through viewBuffer_, while the memory stream points
 * into its own data without copying.
 */
#include "zarvik/framebuffer/in_stream.h"

#include <algorithm>
#include <cstring>

namespace zarvik::fb {

namespace {
// The most a stream without a view of its own reads for one ReadView.
constexpr size_t kViewChunk = 65536;
}  // namespace

size_t InStream::ReadView(const uint8_t** data, size_t max) {
  size_t n = std::min(max, kViewChunk);
  if (viewBuffer_.size() < n) viewBuffer_.resize(n);
  ReadExact(viewBuffer_.data(), n);
  *data = viewBuffer_.data();
  return n;
}

const uint8_t* InStream::ReadBlock(size_t n, uint8_t* scratch) {
  if (n == 0) return scratch;
  const uint8_t* view = nullptr;
  size_t got = ReadView(&view, n);
  // The result may be the view itself, so callers must use the returned pointer and not assume
  // that scratch was filled. By default 100000 bytes come as 65536 copied from the view and 34464
  // read directly.
  if (got == n) return view;
  std::memcpy(scratch, view, got);
  ReadExact(scratch + got, n - got);
  return scratch;
}

void InStream::Skip(uint64_t n) {
  const uint8_t* view = nullptr;
  while (n > 0) n -= ReadView(&view, size_t(std::min<uint64_t>(n, SIZE_MAX)));
}

void MemoryInStream::ReadExact(void* buffer, size_t n) {
  // Comparing with the remainder avoids overflow in pos_ + n; a failed read also uses up the
  // stream.
  if (n > size_ - pos_) {
    pos_ = size_;
    throw DecodeError("ReadExact: Socket error while reading.");
  }
  if (n) std::memcpy(buffer, data_ + pos_, n);
  pos_ += n;
}

size_t MemoryInStream::ReadView(const uint8_t** data, size_t max) {
  if (max == 0) return 0;
  if (pos_ == size_) throw DecodeError("ReadExact: Socket error while reading.");
  size_t n = std::min(max, size_ - pos_);
  *data = data_ + pos_;
  pos_ += n;
  return n;
}

}  // namespace zarvik::fb
