// Explicit little- and big-endian readers and writers.  Wire layouts are always
// built with these, never by casting structs over buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zarvik {

inline uint16_t LoadBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint16_t LoadLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t LoadLE64(const uint8_t* p) {
  return uint64_t(LoadLE32(p)) | (uint64_t(LoadLE32(p + 4)) << 32);
}
inline uint64_t LoadBE64(const uint8_t* p) {
  return (uint64_t(LoadBE32(p)) << 32) | uint64_t(LoadBE32(p + 4));
}

inline void StoreBE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline void StoreLE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void StoreLE64(uint8_t* p, uint64_t v) {
  StoreLE32(p, uint32_t(v));
  StoreLE32(p + 4, uint32_t(v >> 32));
}
inline void StoreBE64(uint8_t* p, uint64_t v) {
  StoreBE32(p, uint32_t(v >> 32));
  StoreBE32(p + 4, uint32_t(v));
}

// Appends fields to a growing message, for building wire messages field by
// field.  Defined out of line: no message is built on a hot path, and
// inlined into callers whose sizes are all constants the vector's growth
// draws false overflow warnings from GCC 12.
class ByteWriter {
 public:
  ByteWriter& U8(uint8_t v);
  ByteWriter& BE16(uint16_t v);
  ByteWriter& BE32(uint32_t v);
  ByteWriter& LE16(uint16_t v);
  ByteWriter& LE32(uint32_t v);
  ByteWriter& LE64(uint64_t v);
  ByteWriter& Bytes(const void* data, size_t n);
  ByteWriter& Zeros(size_t n);
  // Writes text into a fixed-size field: cut to size-1 bytes so a terminating
  // zero always fits, the rest zero-filled.
  ByteWriter& FixedText(const std::string& text, size_t size);
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }
  size_t size() const { return bytes_.size(); }

 private:
  // Grows the message by n bytes and returns where they start.
  uint8_t* Grow(size_t n);
  template <typename T>
  ByteWriter& Put(void (*store)(uint8_t*, T), T v);
  std::vector<uint8_t> bytes_;
};

// Reads a fixed-size text field: stops at the first zero or at the field's end,
// so a field without a terminator can never be read past.
inline std::string ReadFixedText(const uint8_t* p, size_t size) {
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace zarvik
