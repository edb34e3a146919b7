// A buffered byte stream over inflate for ZRLE and ZYWRLE rectangles.  One
// zlib stream lasts from construction to destruction, so its dictionary
// carries from rectangle to rectangle.  Each rectangle's compressed block is
// read from the update stream in bounded portions as inflate needs it, so a
// length field never makes us hold (or allocate) the whole block.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "zarvik/framebuffer/in_stream.h"

namespace zarvik::fb {

// Failures of the ZRLE input stream; the text starts "rdr::Exception: " as the
// decoder's error lines always have.
class ZlibInStreamError : public DecodeError {
 public:
  explicit ZlibInStreamError(const std::string& message);
};

class ZlibInStream {
 public:
  // The largest item a reader may ask for at once.
  static constexpr size_t kMaxItem = 16384;
  // Inflated bytes are held in a larger buffer so that inflate runs in long
  // stretches (each call has a fixed cost and copies its output into the
  // zlib window).
  static constexpr size_t kBufferSize = 4 * kMaxItem;
  static constexpr size_t kPortion = 65536;

  ZlibInStream();
  ~ZlibInStream();
  ZlibInStream(const ZlibInStream&) = delete;
  ZlibInStream& operator=(const ZlibInStream&) = delete;

  // Reads the 4-byte big-endian block length from `in`.
  void StartBlock(InStream& in);
  // Inflates (and drops) whatever is left of the block, so the update stream
  // stays in step.
  void EndBlock();

  uint8_t ReadU8() {
    if (ptr_ == end_) Fill(1);
    return *ptr_++;
  }
  // Makes k bytes available and returns them, advancing past them.
  const uint8_t* Take(size_t k) {
    if (size_t(end_ - ptr_) < k) Fill(k);
    const uint8_t* p = ptr_;
    ptr_ += k;
    return p;
  }
  // Reads n bytes of any size.
  void ReadBytes(uint8_t* dst, size_t n);

  // Bulk access for decoders that parse the inflated bytes in place: the
  // bytes available without inflating more are [pos(), limit()); SetPos marks
  // how far they were read.  Ensure(k) makes k bytes available as Take does
  // (moving them, so earlier pointers become invalid).
  const uint8_t* pos() const { return ptr_; }
  const uint8_t* limit() const { return end_; }
  void SetPos(const uint8_t* p) { ptr_ = out_ + (p - out_); }
  void Ensure(size_t k) {
    if (size_t(end_ - ptr_) < k) Fill(k);
  }

 private:
  void Fill(size_t k);
  void InflateStep();

  z_stream z_{};
  InStream* in_ = nullptr;
  uint64_t unread_ = 0;  // block bytes not yet read from the update stream
  uint8_t out_[kBufferSize];
  uint8_t* ptr_ = out_;
  uint8_t* end_ = out_;
  // Compressed bytes not yet inflated, in place in the update stream.
  size_t inAvail_ = 0;
  const uint8_t* inPtr_ = nullptr;
};

}  // namespace zarvik::fb
