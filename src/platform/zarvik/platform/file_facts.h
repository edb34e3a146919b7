// Files as Windows describes them, which is how the product's transfer
// modules exchange them: attribute bits and FILETIME (100 ns steps since
// 1601-01-01 UTC).  The viewer, which hands files to the modules, and the
// modules themselves convert with these.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zarvik::platform {

inline constexpr uint32_t kFileAttributeReadOnly = 0x01;
inline constexpr uint32_t kFileAttributeHidden = 0x02;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeArchive = 0x20;

// Seconds from 1601-01-01 to 1970-01-01.
inline constexpr int64_t kFileTimeEpochDelta = 11644473600LL;

// A Unix time as FILETIME; times before 1601 become 0.
inline uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  const int64_t t = (seconds + kFileTimeEpochDelta) * 10000000LL + nanoseconds / 100;
  return t < 0 ? 0 : uint64_t(t);
}

// FILETIME as a Unix time (a value beyond any representable time is cut).
inline void UnixFromFileTime(uint64_t fileTime, int64_t* seconds, int64_t* nanoseconds) {
  fileTime = std::min<uint64_t>(fileTime, uint64_t(INT64_MAX / 2));
  *seconds = int64_t(fileTime / 10000000) - kFileTimeEpochDelta;
  *nanoseconds = int64_t(fileTime % 10000000) * 100;
}

}  // namespace zarvik::platform
