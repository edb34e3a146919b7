/*
 * Unpacks a job zip into one flat folder with minizip and undoes its own work if a step fails.
 * UnpackArchive makes an Unpacker for the one archive; its Run walks the entries and hands each to
 * ExtractCurrent, which skips unsuitable names and streams the rest to disk. A failing entry
 * leaves its reason through Fail, and Run passes that to Refuse, which deletes the files listed so
 * far. result_ carries the running totals from entry to entry, so the total limit holds across the
 * whole archive.
 */
#include "zarvik/zrpproc/archive_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "zarvik/zrpproc/diagnostics.h"
#include "zarvik/zrpproc/job_folder.h"

namespace fs = std::filesystem;

namespace zarvik::zrpproc {
namespace {

struct UnzCloser {
  void operator()(void* zf) const { unzClose(zf); }
};
using UnzHandle = std::unique_ptr<void, UnzCloser>;

// Owns one descriptor; a negative value means there is nothing to close.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close (delayed write error) can be reported.
  bool Close() {
    int fd = fd_;
    // Forgotten before the close, even a failing one, so the destructor cannot close a number that
    // may by then belong to another file.
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// write may take only part of the data, so the loop advances by what was taken and repeats an
// interrupted call. On false, errno still tells the caller why.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Creates path as a new regular file.  Whatever non-directory stood there is
// removed first and the new file is created exclusively without following
// links, so a link planted under a page name cannot redirect the write.
int CreateFresh(const std::string& path) {
  struct stat st;
  // A directory is left alone; the exclusive open then fails with EEXIST and the archive is
  // refused.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

class Unpacker {
 public:
  Unpacker(const std::string& destFolder, const UnpackLimits& limits)
      : folder_(destFolder), limits_(limits) {}

  UnpackResult Run(const std::string& archivePath) {
    std::error_code ec;
    // A path that cannot be examined also counts as no archive, since exists answers false on an
    // error.
    if (!fs::exists(archivePath, ec)) {
      result_.status = UnpackStatus::kNoArchive;
      return result_;
    }
    // Kept so that an entry of the same name is skipped; CreateFresh would unlink the archive
    // being read.
    archiveName_ = fs::path(archivePath).filename().string();
    UnzHandle zf(unzOpen64(archivePath.c_str()));
    if (!zf) return Refuse("not a readable zip archive");

    unz_global_info64 global;
    if (unzGetGlobalInfo64(zf.get(), &global) != UNZ_OK) return Refuse("unreadable directory");
    if (global.number_entry > limits_.maxEntries) {
      return Refuse("it declares " + std::to_string(global.number_entry) + " entries, more than " +
                    std::to_string(limits_.maxEntries));
    }

    size_t index = 0;
    int rc = unzGoToFirstFile(zf.get());
    while (rc == UNZ_OK) {
      // The declared count can lie; count what is really there.
      if (++index > limits_.maxEntries) {
        return Refuse("more than " + std::to_string(limits_.maxEntries) + " entries");
      }
      if (!ExtractCurrent(zf.get(), index)) return Refuse(reason_);
      rc = unzGoToNextFile(zf.get());
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE) return Refuse("damaged directory");
    result_.status = UnpackStatus::kUnpacked;
    return result_;
  }

 private:
  // Returns false so that a failing step can record its reason and leave in one statement.
  bool Fail(std::string reason) {
    reason_ = std::move(reason);
    return false;
  }

  bool ExtractCurrent(unzFile zf, size_t index) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      return Fail("unreadable entry " + std::to_string(index));
    }
    // The stored name is at most 65535 bytes; read it whole.
    std::string stored(info.size_filename, '\0');
    if (!stored.empty() && unzGetCurrentFileInfo64(zf, &info, stored.data(), stored.size(), nullptr,
                                                   0, nullptr, 0) != UNZ_OK) {
      return Fail("unreadable entry " + std::to_string(index));
    }
    std::string name = EntryFileName(stored);
    if (name.empty() || name == archiveName_) {
      ++result_.skipped;
      Diagnostic("skipping archive entry %zu: no usable file name", index);
      return true;
    }
    // The folder also holds the programs themselves; a job only ever carries
    // page images, and nothing else may be replaced from the remote side.
    if (!IsPageImageName(name)) {
      ++result_.skipped;
      Diagnostic("skipping archive entry %zu: \"%s\" is not a page image", index, name.c_str());
      return true;
    }
    // The subtraction cannot wrap, as bytes grows only by amounts already checked against the same
    // remainder. With the default limits and 400 MiB written, 112 MiB remain, so an entry of 120
    // MiB is refused although one entry may have 128 MiB.
    if (info.uncompressed_size > limits_.maxEntryBytes ||
        info.uncompressed_size > limits_.maxTotalBytes - result_.bytes) {
      return Fail("entry " + name + " declares " + std::to_string(info.uncompressed_size) +
                  " bytes, over the limit");
    }
    if (unzOpenCurrentFile(zf) != UNZ_OK) return Fail("entry " + name + " cannot be read");

    std::string path = JoinPath(folder_, name);
    FileDescriptor out(CreateFresh(path));
    if (out.get() < 0) {
      unzCloseCurrentFile(zf);
      return Fail("cannot create " + name + ": " + std::strerror(errno));
    }
    // Listed before any data arrives, so Refuse also deletes a half-written file.
    result_.written.push_back(name);

    uint64_t entryBytes = 0;
    std::array<char, 64 * 1024> buffer;
    for (;;) {
      int n = unzReadCurrentFile(zf, buffer.data(), buffer.size());
      if (n < 0) {
        unzCloseCurrentFile(zf);
        return Fail("entry " + name + " is damaged");
      }
      if (n == 0) break;
      entryBytes += static_cast<uint64_t>(n);
      // The real count is checked before each write, so a block that crosses a limit never reaches
      // the disk.
      if (entryBytes > limits_.maxEntryBytes ||
          entryBytes > limits_.maxTotalBytes - result_.bytes) {
        unzCloseCurrentFile(zf);
        return Fail("entry " + name + " unpacks to more than the limit");
      }
      if (!WriteAll(out.get(), buffer.data(), static_cast<size_t>(n))) {
        unzCloseCurrentFile(zf);
        return Fail("cannot write " + name + ": " + std::strerror(errno));
      }
    }
    if (!out.Close()) {
      unzCloseCurrentFile(zf);
      return Fail("cannot write " + name + ": " + std::strerror(errno));
    }
    // minizip reports a CRC mismatch only here, once the entry has been read to its end.
    int closeRc = unzCloseCurrentFile(zf);
    if (closeRc == UNZ_CRCERROR) return Fail("entry " + name + " fails its CRC check");
    if (closeRc != UNZ_OK) return Fail("entry " + name + " is damaged");
    if (entryBytes != info.uncompressed_size) {
      return Fail("entry " + name + " unpacks to " + std::to_string(entryBytes) +
                  " bytes instead of the declared " + std::to_string(info.uncompressed_size));
    }
    result_.bytes += entryBytes;
    return true;
  }

  // Runs after ExtractCurrent has returned, so the output file is already closed. A name written
  // twice is listed twice; its second removal finds nothing and is ignored.
  UnpackResult Refuse(const std::string& reason) {
    Diagnostic("refusing the job archive: %s", reason.c_str());
    for (const std::string& name : result_.written) {
      std::error_code ec;
      fs::remove(JoinPath(folder_, name), ec);
    }
    result_.written.clear();
    result_.bytes = 0;
    result_.status = UnpackStatus::kRefused;
    result_.reason = reason;
    return result_;
  }

  std::string folder_;
  UnpackLimits limits_;
  std::string archiveName_;
  std::string reason_;
  UnpackResult result_;
};

}  // namespace

// Without a NUL, find gives npos and the whole name is kept. "a\b/zrpimg1.png" gives
// "zrpimg1.png", and "pages/" gives an empty name.
std::string EntryFileName(std::string_view storedName) {
  storedName = storedName.substr(0, storedName.find('\0'));
  size_t cut = storedName.find_last_of("/\\");
  std::string_view leaf = cut == std::string_view::npos ? storedName : storedName.substr(cut + 1);
  if (leaf == "." || leaf == "..") return {};
  return std::string(leaf);
}

UnpackResult UnpackArchive(const std::string& archivePath, const std::string& destFolder,
                           const UnpackLimits& limits) {
  return Unpacker(destFolder, limits).Run(archivePath);
}

}  // namespace zarvik::zrpproc
