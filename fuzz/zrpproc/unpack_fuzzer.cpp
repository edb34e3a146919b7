// Arbitrary bytes as a received job archive, unpacked into a scratch folder.
// Besides the sanitizers, the fuzzer checks what the reader promises: nothing
// appears outside the destination folder, only plain page-image files appear
// inside it, a refused archive leaves nothing, and the bytes written stay
// within the limits.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "zarvik/zrpproc/archive_reader.h"
#include "zarvik/zrpproc/diagnostics.h"
#include "zarvik/zrpproc/job_folder.h"

namespace fs = std::filesystem;
using namespace zarvik::zrpproc;

namespace {

// Smaller than the real limits so that a bomb costs milliseconds, not seconds;
// the checks are the same code.
constexpr UnpackLimits kLimits{64, 1 << 20, 4 << 20};

struct Scratch {
  fs::path root;
  fs::path archive;
  fs::path dest;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "fuzz-zrpproc-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) abort();
    root = pattern;
    archive = root / "zrpfiles.zip";
    dest = root / "job";
    fs::create_directory(dest);
    SetDiagnosticsMuted(true);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  {
    std::ofstream out(scratch.archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  UnpackResult result = UnpackArchive(scratch.archive.string(), scratch.dest.string(), kLimits);

  size_t rootEntries = 0;
  for (const auto& entry : fs::directory_iterator(scratch.root)) {
    (void)entry;
    ++rootEntries;
  }
  Check(rootEntries == 2, "something appeared beside the archive");

  uint64_t bytes = 0;
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(scratch.dest)) {
    Check(entry.is_regular_file() && !entry.is_symlink(), "not a plain file");
    Check(IsPageImageName(entry.path().filename().string()), "not a page image name");
    bytes += entry.file_size();
    ++files;
  }
  Check(bytes <= kLimits.maxTotalBytes, "over the total limit");
  if (result.status == UnpackStatus::kUnpacked) {
    // Equal unless a later entry replaced an earlier one of the same name.
    Check(bytes <= result.bytes, "more on disk than reported");
  } else {
    Check(files == 0, "refused archive left files");
  }

  for (const auto& entry : fs::directory_iterator(scratch.dest)) fs::remove(entry.path());
  return 0;
}
