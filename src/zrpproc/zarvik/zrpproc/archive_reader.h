// Unpacking a job archive that arrived from the remote computer.  The archive
// is outside input: every entry lands directly in one folder under the last
// component of its stored name, and the amount written is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarvik::zrpproc {

// A print job is a few dozen page images of a few megabytes each; these
// limits leave ample room for that and keep a hostile archive (zip bomb,
// entry flood) from filling the disk.
inline constexpr size_t kMaxArchiveEntries = 1000;
inline constexpr uint64_t kMaxEntryBytes = uint64_t{128} << 20;     // 128 MiB per page image
inline constexpr uint64_t kMaxUnpackedBytes = uint64_t{512} << 20;  // 512 MiB per job

struct UnpackLimits {
  size_t maxEntries = kMaxArchiveEntries;
  // Counted over the bytes actually decompressed, not the sizes the archive declares.
  uint64_t maxEntryBytes = kMaxEntryBytes;
  uint64_t maxTotalBytes = kMaxUnpackedBytes;
};

enum class UnpackStatus {
  kUnpacked,   // every usable entry was written
  kNoArchive,  // there is no archive file
  kRefused,    // damaged or over a limit: nothing of it is left on disk
};

struct UnpackResult {
  UnpackStatus status = UnpackStatus::kNoArchive;
  std::vector<std::string> written;  // file names written, in entry order
  size_t skipped = 0;                // entries without a usable file name
  uint64_t bytes = 0;                // bytes written
  std::string reason;                // why it was refused
};

// The name an entry is written under: its stored name up to the first NUL,
// without any folder part ('/' or '\\' separated).  Empty when the entry
// must be skipped: the name ends in a separator or is "." or "..".
std::string EntryFileName(std::string_view storedName);

// Extracts every entry of the archive, in index order, into destFolder.
// Entries whose file name is empty or is not a page image name (it does not
// contain "zrpimg") are skipped: the folder is the program's own.  An archive that is damaged, over
// a limit or cannot be written out is refused as a whole: whatever it had written is deleted again.
UnpackResult UnpackArchive(const std::string& archivePath, const std::string& destFolder,
                           const UnpackLimits& limits = {});

}  // namespace zarvik::zrpproc
