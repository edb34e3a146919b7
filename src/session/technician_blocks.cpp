/*
 * Builds and reads the fixed-layout binary blocks that carry a list of technicians, a request to
 * pass the session to one of them, and the result of that request. Each builder and its parser
 * must agree on the same byte offsets. The parsers check the block's size before reading its
 * fields and turn text into UTF-8 through TextFromBytes.
 */
#include "zarvik/session/technician_blocks.h"

#include <algorithm>
#include <cstring>

#include "zarvik/common/byte_order.h"

namespace zarvik {
namespace {

// Length of a valid UTF-8 sequence starting at p (at most n bytes), or 0.
size_t Utf8Sequence(const uint8_t* p, size_t n) {
  // Needs n to be at least 1, as p[0] is read before n is checked.
  const uint8_t c = p[0];
  size_t len = 0;
  uint32_t min = 0;
  uint32_t cp = 0;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (len > n) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the end of Unicode: C0 80 decodes to 0,
  // below its minimum of 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

// Text ends at the first zero byte or at size. A byte that starts no valid sequence is taken alone
// as Latin-1, so E9 becomes C3 A9 and the output is valid UTF-8.
std::string TextFromBytes(const uint8_t* bytes, size_t size) {
  const size_t n = std::find(bytes, bytes + size, uint8_t(0)) - bytes;
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    size_t len = Utf8Sequence(bytes + i, n - i);
    if (len > 0) {
      out.append(reinterpret_cast<const char*>(bytes + i), len);
      i += len;
    } else {
      // Latin-1 byte as UTF-8.
      out.push_back(char(0xC0 | (bytes[i] >> 6)));
      out.push_back(char(0x80 | (bytes[i] & 0x3F)));
      ++i;
    }
  }
  return out;
}

bool ParseTechnicianList(const std::vector<uint8_t>& block, std::vector<Technician>* rows) {
  rows->clear();
  if (block.size() < 4) return false;
  const uint32_t count = LoadLE32(block.data());
  // Dividing the space left avoids the overflow that multiplying count by the record size could
  // bring. Bytes after the last record are accepted.
  if (count > (block.size() - 4) / kTechnicianRecordSize) return false;
  rows->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = block.data() + 4 + size_t(i) * kTechnicianRecordSize;
    rows->push_back({TextFromBytes(r, kTechnicianIdSize),
                     TextFromBytes(r + kTechnicianIdSize, kTechnicianNameSize)});
  }
  return true;
}

std::vector<uint8_t> BuildPassRequest(uint32_t hostWindowParam, const std::string& id) {
  std::vector<uint8_t> b(kPassBlockSize, 0);
  StoreLE16(b.data(), 1130);
  StoreLE32(b.data() + 2, hostWindowParam);
  std::memcpy(b.data() + 19, id.data(), std::min(id.size(), kTechnicianIdSize));
  return b;
}

bool ParsePassRequest(const std::vector<uint8_t>& block, uint32_t* hostWindowParam,
                      std::string* id) {
  if (block.size() < 19 + kTechnicianIdSize) return false;
  *hostWindowParam = LoadLE32(block.data() + 2);
  *id = TextFromBytes(block.data() + 19, kTechnicianIdSize);
  return true;
}

std::vector<uint8_t> BuildTechnicianList(const std::vector<Technician>& rows) {
  ByteWriter w;
  w.LE32(uint32_t(rows.size()));
  for (const Technician& t : rows)
    w.FixedText(t.id, kTechnicianIdSize)
        .FixedText(t.name, kTechnicianNameSize)
        .Zeros(kTechnicianRecordSize - kTechnicianIdSize - kTechnicianNameSize);
  return w.Take();
}

std::vector<uint8_t> BuildPassResult(uint32_t kind, const std::string& name) {
  // 2 + 4 + 17 bytes put the name at offset 23, where ParsePassResult reads it.
  return ByteWriter().Zeros(2).LE32(kind).Zeros(23 - 6).FixedText(name, kPassBlockSize - 23).Take();
}

bool ParsePassResult(const std::vector<uint8_t>& block, PassResult* result) {
  if (block.size() < kPassBlockSize) return false;
  result->kind = LoadLE32(block.data() + 2);
  result->name = TextFromBytes(block.data() + 23, kPassBlockSize - 23);
  return true;
}

std::string FormatPassResult(const std::string& format, const std::string& name) {
  std::string out = format;
  // Only the first %s is replaced, and the name goes in as plain text, so a % in it has no effect.
  size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, name);
  return out;
}

}  // namespace zarvik
