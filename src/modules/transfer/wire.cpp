#include "zarvik/transfer/wire.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "zarvik/common/byte_order.h"

namespace zarvik::transfer {
namespace {

// Entry: folder flag, attributes, size, time, path length, path.
constexpr size_t kEntryFixed = 1 + 4 + 8 + 8 + 2;

// Random bytes from the kernel's generator.
void FillRandom(uint8_t* out, size_t n) {
  while (n > 0) {
    ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    out += got;
    n -= size_t(got);
  }
}

void WriteHeader(uint8_t* out, MessageType type, size_t size) {
  FillRandom(out, kRandomPrefixSize);
  out[kRandomPrefixSize] = uint8_t(type);
  StoreLE32(out + kRandomPrefixSize + 1, uint32_t(size));
}

class Writer {
 public:
  explicit Writer(MessageType type) : type_(type) { out_.resize(kHeaderSize); }
  Writer& U8(uint8_t v) { return out_.push_back(v), *this; }
  Writer& U16(uint16_t v) {
    uint8_t b[2];
    StoreLE16(b, v);
    return Raw(b, 2);
  }
  Writer& U32(uint32_t v) {
    uint8_t b[4];
    StoreLE32(b, v);
    return Raw(b, 4);
  }
  Writer& U64(uint64_t v) {
    uint8_t b[8];
    StoreLE64(b, v);
    return Raw(b, 8);
  }
  Writer& Raw(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
    return *this;
  }
  std::vector<uint8_t> Take() {
    WriteHeader(out_.data(), type_, out_.size() - kHeaderSize);
    return std::move(out_);
  }

 private:
  MessageType type_;
  std::vector<uint8_t> out_;
};

// A cursor over borrowed bytes. The read methods do no bounds checks: callers first test Has or
// the exact body length, which keeps pos_ at or below n_ and so keeps the subtraction in Has from
// wrapping.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool Has(size_t k) const { return n_ - pos_ >= k; }
  uint8_t U8() { return p_[pos_++]; }
  // The position moves first because the comma's right side is the returned value; the load then
  // looks back by the same width.
  uint16_t U16() { return pos_ += 2, LoadLE16(p_ + pos_ - 2); }
  uint32_t U32() { return pos_ += 4, LoadLE32(p_ + pos_ - 4); }
  uint64_t U64() { return pos_ += 8, LoadLE64(p_ + pos_ - 8); }
  std::string Text(size_t k) {
    std::string s(reinterpret_cast<const char*>(p_ + pos_), k);
    pos_ += k;
    return s;
  }
  void Skip(size_t k) { pos_ += k; }
  bool AtEnd() const { return pos_ == n_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

// The lead byte gives the number of continuation bytes and the top bits of the code point; each
// continuation adds six bits. C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9. An empty string is
// valid.
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = uint8_t(s[i]);
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      // Stray continuation bytes (0x80 to 0xBF) and leads from 0xF8 up land here.
      return false;
    }
    // The sequence needs extra + 1 bytes. Since i is below the size, the subtraction cannot wrap,
    // and s[i + k] stays in range below.
    if (s.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      uint8_t d = uint8_t(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are refused.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin is indexed by the continuation count: C0 80 decodes to 0, below the 0x80 a two-byte
    // form must reach, so it is refused.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

// Fixed-layout messages return their exact size, such as 4 + 2 + 1 + 1 = 8 for a hello; the others
// return an upper bound. A new message type needs a case here, or both decoding steps treat it as
// unknown.
size_t MaxBodySize(uint8_t type) {
  switch (MessageType(type)) {
    case MessageType::kHello:
      return 8;
    case MessageType::kEntry:
      return kEntryFixed + kMaxPathBytes;
    case MessageType::kListEnd:
      return 12;
    case MessageType::kAnswer:
      return 13;
    case MessageType::kData:
      return kMaxChunk;
    case MessageType::kFileEnd:
      return 32;
    case MessageType::kFileResult:
      return 5;
    case MessageType::kCancel:
      return 3 + kMaxReasonBytes;
    case MessageType::kResult:
      return 13;
  }
  return 0;
}

bool DecodeHeader(const uint8_t* header, uint8_t* type, uint32_t* length) {
  *type = header[kRandomPrefixSize];
  *length = LoadLE32(header + kRandomPrefixSize + 1);
  size_t max = MaxBodySize(*type);
  return max != 0 && *length <= max;
}

// Each case checks lengths before reading, and any failure discards the partly filled message.
// Only the member matching the type is meaningful in the result.
std::optional<Message> DecodeBody(uint8_t type, const uint8_t* body, size_t length,
                                  std::string* error) {
  auto fail = [&](const char* why) -> std::optional<Message> {
    if (error) *error = why;
    return std::nullopt;
  };
  // Repeats the limits of DecodeHeader, so this function also holds when called without it.
  size_t max = MaxBodySize(type);
  if (max == 0) return fail("unknown message type");
  if (length > max) return fail("message too long");
  Reader r(body, length);
  Message m;
  m.type = MessageType(type);
  switch (m.type) {
    case MessageType::kHello: {
      if (length != 8) return fail("bad hello length");
      if (r.U32() != kMagic) return fail("not a transfer peer (bad magic)");
      if (r.U16() != kVersion) return fail("unsupported protocol version");
      uint8_t d = r.U8();
      if (d != uint8_t(Direction::kSends) && d != uint8_t(Direction::kReceives))
        return fail("bad direction");
      m.hello.direction = Direction(d);
      r.U8();  // flags, none defined yet
      break;
    }
    case MessageType::kEntry: {
      if (!r.Has(kEntryFixed)) return fail("entry too short");
      uint8_t kind = r.U8();
      if (kind > 1) return fail("bad entry kind");
      m.entry.folder = kind == 1;
      m.entry.attributes = r.U32();
      m.entry.size = r.U64();
      m.entry.fileTime = r.U64();
      uint16_t n = r.U16();
      if (n > kMaxPathBytes) return fail("path too long");
      // Checked before Text, which would otherwise copy past the end of the body.
      if (!r.Has(n)) return fail("entry path cut short");
      m.entry.path = r.Text(n);
      if (m.entry.folder && m.entry.size != 0) return fail("folder with a size");
      // Sizes stay below 2^62 so offsets and sums never overflow.
      if (m.entry.size > (uint64_t(1) << 62)) return fail("size out of range");
      break;
    }
    case MessageType::kListEnd:
      if (length != 12) return fail("bad list end length");
      m.listEnd.count = r.U32();
      m.listEnd.totalBytes = r.U64();
      break;
    case MessageType::kAnswer: {
      if (length != 13) return fail("bad answer length");
      m.answer.index = r.U32();
      uint8_t k = r.U8();
      if (k > 1) return fail("bad answer kind");
      m.answer.kind = AnswerKind(k);
      m.answer.offset = r.U64();
      break;
    }
    case MessageType::kData:
      if (length == 0) return fail("empty data chunk");
      // Chunk bytes are not copied, so the body buffer must outlive the use of m.data.
      m.data = body;
      m.dataSize = length;
      // The reader was bypassed, so it is moved along by hand to satisfy the AtEnd check below.
      r.Skip(length);
      break;
    case MessageType::kFileEnd:
      if (length != 32) return fail("bad file end length");
      std::memcpy(m.fileEnd.sha256.data(), body, 32);
      r.Skip(32);
      break;
    case MessageType::kFileResult: {
      if (length != 5) return fail("bad file result length");
      m.fileResult.index = r.U32();
      uint8_t s = r.U8();
      if (s > 3) return fail("bad file status");
      m.fileResult.status = FileStatus(s);
      break;
    }
    case MessageType::kCancel: {
      if (!r.Has(3)) return fail("cancel too short");
      m.cancel.reason = CancelReason(r.U8());
      uint16_t n = r.U16();
      if (n > kMaxReasonBytes || !r.Has(n)) return fail("bad cancel text");
      m.cancel.text = r.Text(n);
      // Control bytes become '?', which keeps line breaks and escapes out of the shown text. The
      // cast matters where char is signed: bytes from 0x80 up would compare as negative and be
      // replaced too.
      for (char& c : m.cancel.text)
        if (uint8_t(c) < 0x20) c = '?';
      break;
    }
    case MessageType::kResult:
      if (length != 13) return fail("bad result length");
      m.result.ok = r.U8();
      m.result.files = r.U32();
      m.result.bytes = r.U64();
      break;
  }
  // Matters for the variable-length types: an entry of 30 bytes whose path length says 5 uses 23 +
  // 5 = 28, and the two left over refuse it.
  if (!r.AtEnd()) return fail("trailing bytes in message");
  return m;
}

std::vector<uint8_t> EncodeHello(const Hello& m) {
  return Writer(MessageType::kHello)
      .U32(kMagic)
      .U16(kVersion)
      .U8(uint8_t(m.direction))
      .U8(0)
      .Take();
}

std::vector<uint8_t> EncodeEntry(const Entry& m) {
  // Clipped to what the 16-bit length field can hold, so the count and the bytes written agree.
  // DecodeBody accepts only up to kMaxPathBytes.
  size_t n = std::min(m.path.size(), size_t(0xFFFF));
  return Writer(MessageType::kEntry)
      .U8(m.folder ? 1 : 0)
      .U32(m.attributes)
      .U64(m.size)
      .U64(m.fileTime)
      .U16(uint16_t(n))
      .Raw(m.path.data(), n)
      .Take();
}

std::vector<uint8_t> EncodeListEnd(const ListEnd& m) {
  return Writer(MessageType::kListEnd).U32(m.count).U64(m.totalBytes).Take();
}

std::vector<uint8_t> EncodeAnswer(const Answer& m) {
  return Writer(MessageType::kAnswer).U32(m.index).U8(uint8_t(m.kind)).U64(m.offset).Take();
}

std::vector<uint8_t> EncodeFileEnd(const FileEnd& m) {
  return Writer(MessageType::kFileEnd).Raw(m.sha256.data(), 32).Take();
}

std::vector<uint8_t> EncodeFileResult(const FileResult& m) {
  return Writer(MessageType::kFileResult).U32(m.index).U8(uint8_t(m.status)).Take();
}

std::vector<uint8_t> EncodeCancel(const Cancel& m) {
  // Long text is cut to the limit DecodeBody enforces, so the cancel still gets through.
  size_t n = std::min(m.text.size(), kMaxReasonBytes);
  return Writer(MessageType::kCancel)
      .U8(uint8_t(m.reason))
      .U16(uint16_t(n))
      .Raw(m.text.data(), n)
      .Take();
}

std::vector<uint8_t> EncodeResult(const Result& m) {
  return Writer(MessageType::kResult).U8(m.ok).U32(m.files).U64(m.bytes).Take();
}

void WriteDataHeader(uint8_t* out, size_t size) { WriteHeader(out, MessageType::kData, size); }

namespace {

bool IsPartialFolderName(std::string_view c) {
  std::string_view want = kPartialFolder;
  if (c.size() != want.size()) return false;
  for (size_t i = 0; i < c.size(); ++i) {
    char ch = c[i];
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    if (ch != want[i]) return false;
  }
  return true;
}

}  // namespace

bool IsSafeRelativePath(const std::string& path, std::string* why) {
  auto fail = [&](const char* w) {
    if (why) *why = w;
    return false;
  };
  if (path.empty()) return fail("empty name");
  if (path.size() > kMaxPathBytes) return fail("name too long");
  if (!ValidUtf8(path)) return fail("name is not UTF-8");
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view c(path.data() + start, end - start);
    if (c.empty()) return fail(start == 0 ? "absolute name" : "empty name component");
    if (c == "." || c == "..") return fail("'.' or '..' in name");
    if (c.size() > kMaxComponentBytes) return fail("name component too long");
    if (IsPartialFolderName(c)) return fail("the partial files' folder in name");
    for (char ch : c) {
      if (ch == '\\') return fail("backslash in name");
      if (uint8_t(ch) < 0x20 || ch == 0x7F) return fail("control character in name");
    }
    if (end == path.size()) break;
    start = end + 1;
  }
  return true;
}

}  // namespace zarvik::transfer
