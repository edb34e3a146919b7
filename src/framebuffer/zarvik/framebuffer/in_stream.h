// The byte source every decoder reads through, with the exact-read contract of
// the session's update stream: ReadExact delivers exactly n bytes or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarvik::fb {

// The stream failed or a rectangle cannot be decoded without losing step with
// the stream.  The session maps it to its own failure (the session ends).
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InStream {
 public:
  virtual ~InStream() = default;
  // Reads exactly n bytes into buffer or throws (DecodeError or the session's
  // own exception).
  virtual void ReadExact(void* buffer, size_t n) = 0;
  // Reads up to max bytes (at least one when max > 0) and hands them out
  // where the stream holds them, without copying: *data stays valid until the
  // next read from the stream.  Callers ask only for bytes that belong to
  // what they are reading, so the stream may wait for all max of them.  The
  // default reads them into a buffer of the stream's own; streams that hold
  // their bytes already give a view of them.
  virtual size_t ReadView(const uint8_t** data, size_t max);
  // Reads exactly n bytes and returns where they are: in place when the
  // stream holds them in one piece, else gathered into scratch (room for n
  // bytes).  Valid until the next read.
  const uint8_t* ReadBlock(size_t n, uint8_t* scratch);
  // Reads and drops n bytes.
  void Skip(uint64_t n);

 private:
  std::vector<uint8_t> viewBuffer_;
};

// An InStream over bytes held in memory (tests, fuzzing, benchmarks).  Reading
// past the end throws DecodeError("ReadExact: Socket error while reading.").
class MemoryInStream : public InStream {
 public:
  MemoryInStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit MemoryInStream(const std::vector<uint8_t>& bytes)
      : data_(bytes.data()), size_(bytes.size()) {}
  // The stream does not own its bytes: a temporary would be gone before the
  // first read.
  explicit MemoryInStream(std::vector<uint8_t>&&) = delete;
  void ReadExact(void* buffer, size_t n) override;
  size_t ReadView(const uint8_t** data, size_t max) override;
  size_t remaining() const { return size_ - pos_; }
  void Rewind() { pos_ = 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace zarvik::fb
