/*
 * Builds a binary message by appending integers of chosen byte order, raw bytes, zeros and
 * fixed-width text to one buffer. Appends return the writer, so chained calls lay out the fields
 * in order.
 */
#include "zarvik/common/byte_order.h"

namespace zarvik {

// The pointer holds only until the next append, which may move the buffer.
uint8_t* ByteWriter::Grow(size_t n) {
  const size_t at = bytes_.size();
  bytes_.resize(at + n);
  return bytes_.data() + at;
}

template <typename T>
ByteWriter& ByteWriter::Put(void (*store)(uint8_t*, T), T v) {
  store(Grow(sizeof(T)), v);
  return *this;
}

ByteWriter& ByteWriter::U8(uint8_t v) {
  bytes_.push_back(v);
  return *this;
}
ByteWriter& ByteWriter::BE16(uint16_t v) { return Put(&StoreBE16, v); }
ByteWriter& ByteWriter::BE32(uint32_t v) { return Put(&StoreBE32, v); }
ByteWriter& ByteWriter::LE16(uint16_t v) { return Put(&StoreLE16, v); }
ByteWriter& ByteWriter::LE32(uint32_t v) { return Put(&StoreLE32, v); }
ByteWriter& ByteWriter::LE64(uint64_t v) { return Put(&StoreLE64, v); }

ByteWriter& ByteWriter::Bytes(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + n);
  return *this;
}

ByteWriter& ByteWriter::Zeros(size_t n) {
  bytes_.insert(bytes_.end(), n, 0);
  return *this;
}

ByteWriter& ByteWriter::FixedText(const std::string& text, size_t size) {
  // Keeps room for a closing zero: "abcd" in 4 bytes is stored as "abc" and a zero. Size 0 writes
  // nothing.
  const size_t n = text.size() < size ? text.size() : (size ? size - 1 : 0);
  Bytes(text.data(), n);
  return Zeros(size - n);
}

}  // namespace zarvik
