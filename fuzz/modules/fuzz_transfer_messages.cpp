// The transfer protocol's reader: arbitrary bytes as a stream of messages
// (random bytes and header, then a body of the announced length) through the header check,
// the body decoder and, for list entries, the receiver's name check.  Any
// length, count or text must be refused or decoded without reading past the
// input or allocating more than a message's limit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "zarvik/transfer/wire.h"

using namespace zarvik::transfer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t pos = 0;
  while (size - pos >= kHeaderSize) {
    uint8_t type;
    uint32_t length;
    if (!DecodeHeader(data + pos, &type, &length)) return 0;
    pos += kHeaderSize;
    if (length > size - pos) return 0;
    std::string why;
    auto m = DecodeBody(type, data + pos, length, &why);
    if (m) {
      if (m->type == MessageType::kEntry) {
        if (m->entry.path.size() > kMaxPathBytes) __builtin_trap();
        bool safe = IsSafeRelativePath(m->entry.path, &why);
        // A safe name never climbs out or starts at the root.
        const std::string slashed = "/" + m->entry.path + "/";
        if (safe &&
            (m->entry.path[0] == '/' || slashed.find("/../") != std::string::npos ||
             slashed.find("/./") != std::string::npos || slashed.find("//") != std::string::npos ||
             m->entry.path.find('\\') != std::string::npos ||
             std::memchr(m->entry.path.data(), 0, m->entry.path.size())))
          __builtin_trap();
        // Encoding what was decoded gives the same bytes back.
        auto again = EncodeEntry(m->entry);
        if (again.size() != kHeaderSize + length ||
            std::memcmp(again.data() + kHeaderSize, data + pos, length) != 0)
          __builtin_trap();
      }
      if (m->type == MessageType::kData && (m->dataSize != length || m->data != data + pos))
        __builtin_trap();
    }
    pos += length;
  }
  return 0;
}
