// The transfer protocol's messages (docs/file_transfer.md): each message is
// one encrypted frame on the link: 16 random bytes, a 5-byte header (type,
// 32-bit little-endian body length) and the body.  The transport starts the
// cipher of every frame from the same IV, so the random bytes are what keeps
// the first block of two frames from giving away the XOR of their contents;
// the receiver skips them.  Decoding checks every length, count and text
// before anything is used or allocated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarvik::transfer {

inline constexpr uint32_t kMagic = 0x5446565A;  // "ZVFT" read as little-endian
inline constexpr uint16_t kVersion = 2;
// The random bytes every message starts with.
inline constexpr size_t kRandomPrefixSize = 16;
// Random bytes, type and body length: what comes before every body.
inline constexpr size_t kHeaderSize = kRandomPrefixSize + 5;
inline constexpr size_t kMaxChunk = 64 * 1024;
inline constexpr size_t kMaxPathBytes = 1024;
// Room for a copy's number (" (999)") within NAME_MAX.
inline constexpr size_t kMaxComponentBytes = 240;
// The hidden folder beside received files that holds their partial files;
// no name from a peer may have a component of this name (in any case).
inline constexpr const char* kPartialFolder = ".zvpartial";
inline constexpr uint32_t kMaxEntries = 100000;
inline constexpr size_t kMaxReasonBytes = 512;
// The longest body of any message: a data chunk.
inline constexpr size_t kMaxBody = kMaxChunk;

enum class MessageType : uint8_t {
  kHello = 1,
  kEntry = 2,
  kListEnd = 3,
  kAnswer = 4,
  kData = 5,
  kFileEnd = 6,
  kFileResult = 7,
  kCancel = 8,
  kResult = 9,
};

enum class Direction : uint8_t { kSends = 1, kReceives = 2 };

struct Hello {
  Direction direction = Direction::kSends;
};

// One file or folder of the list.  `path` is relative, '/'-separated UTF-8
// as the sender sends it; the receiver checks it before any use.
struct Entry {
  bool folder = false;
  uint32_t attributes = 0;
  uint64_t size = 0;
  uint64_t fileTime = 0;  // 100 ns units since 1601-01-01 UTC
  std::string path;
};

struct ListEnd {
  uint32_t count = 0;
  uint64_t totalBytes = 0;
};

enum class AnswerKind : uint8_t { kSend = 0, kSkip = 1 };
struct Answer {
  uint32_t index = 0;
  AnswerKind kind = AnswerKind::kSend;
  uint64_t offset = 0;
};

struct FileEnd {
  std::array<uint8_t, 32> sha256{};
};

enum class FileStatus : uint8_t { kSaved = 0, kHashMismatch = 1, kWriteFailed = 2, kRefused = 3 };
struct FileResult {
  uint32_t index = 0;
  FileStatus status = FileStatus::kSaved;
};

enum class CancelReason : uint8_t {
  kUser = 1,
  kDiskFull = 2,
  kWriteError = 3,
  kReadError = 4,
  kProtocol = 5,
};
struct Cancel {
  CancelReason reason = CancelReason::kUser;
  std::string text;
};

struct Result {
  uint8_t ok = 0;
  uint32_t files = 0;
  uint64_t bytes = 0;
};

// A decoded message.  `data` of kData points into the body it was decoded
// from.
struct Message {
  MessageType type = MessageType::kHello;
  Hello hello;
  Entry entry;
  ListEnd listEnd;
  Answer answer;
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
  FileEnd fileEnd;
  FileResult fileResult;
  Cancel cancel;
  Result result;
};

// The largest body a message of this type may have; 0 for an unknown type.
size_t MaxBodySize(uint8_t type);

// Decodes one header (kHeaderSize bytes, the random ones skipped): false
// when the type is unknown or the length is over its limit.
bool DecodeHeader(const uint8_t* header, uint8_t* type, uint32_t* length);

// Decodes one body; nothing (and `error` set) when it is malformed.
std::optional<Message> DecodeBody(uint8_t type, const uint8_t* body, size_t length,
                                  std::string* error);

// Whole messages, random bytes and header included.  The random bytes come
// from the system's generator (getrandom); these throw std::system_error in
// the unheard-of case that it fails.
std::vector<uint8_t> EncodeHello(const Hello& m);
std::vector<uint8_t> EncodeEntry(const Entry& m);
std::vector<uint8_t> EncodeListEnd(const ListEnd& m);
std::vector<uint8_t> EncodeAnswer(const Answer& m);
std::vector<uint8_t> EncodeFileEnd(const FileEnd& m);
std::vector<uint8_t> EncodeFileResult(const FileResult& m);
std::vector<uint8_t> EncodeCancel(const Cancel& m);
std::vector<uint8_t> EncodeResult(const Result& m);
// Writes the random bytes and header of a data message with `size` bytes of
// body into out[0..kHeaderSize).
void WriteDataHeader(uint8_t* out, size_t size);

// Checks a relative path from the peer: '/'-separated components, none empty,
// "." or "..", none with a backslash, NUL or other control character, none
// over kMaxComponentBytes, none named kPartialFolder in any case; valid
// UTF-8, at most kMaxPathBytes in all.
bool IsSafeRelativePath(const std::string& path, std::string* why);

}  // namespace zarvik::transfer
