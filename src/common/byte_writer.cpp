#include "zarvik/common/byte_order.h"

namespace zarvik {

uint8_t* ByteWriter::Grow(size_t n) {
  const size_t at = bytes_.size();
  bytes_.resize(at + n);
  return bytes_.data() + at;
}

ByteWriter& ByteWriter::U8(uint8_t v) {
  bytes_.push_back(v);
  return *this;
}
ByteWriter& ByteWriter::BE16(uint16_t v) {
  StoreBE16(Grow(2), v);
  return *this;
}
ByteWriter& ByteWriter::BE32(uint32_t v) {
  StoreBE32(Grow(4), v);
  return *this;
}
ByteWriter& ByteWriter::LE16(uint16_t v) {
  StoreLE16(Grow(2), v);
  return *this;
}
ByteWriter& ByteWriter::LE32(uint32_t v) {
  StoreLE32(Grow(4), v);
  return *this;
}
ByteWriter& ByteWriter::LE64(uint64_t v) {
  StoreLE64(Grow(8), v);
  return *this;
}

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
  const size_t n = text.size() < size ? text.size() : (size ? size - 1 : 0);
  Bytes(text.data(), n);
  return Zeros(size - n);
}

}  // namespace zarvik
