/*
 * Packs named files of a folder into a new zip with minizip, all or nothing. PackFiles opens the
 * archive through ZipWriter and calls AddFile for each name in turn, noting those added. A file
 * that is not regular is passed over, while a failure stops the loop and costs the whole archive.
 */
#include "zarvik/zrpproc/archive_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "zarvik/zrpproc/diagnostics.h"
#include "zarvik/zrpproc/job_folder.h"

namespace zarvik::zrpproc {
namespace {

class ZipWriter {
 public:
  explicit ZipWriter(const std::string& path)
      : zf_(zipOpen64(path.c_str(), APPEND_STATUS_CREATE)) {}
  ~ZipWriter() {
    if (zf_) zipClose(zf_, nullptr);
  }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  bool ok() const { return zf_ != nullptr; }
  zipFile get() const { return zf_; }
  // Writes the central directory, without which the zip is unreadable, so the result matters. The
  // handle is cleared first to keep the destructor from closing it again.
  bool Close() {
    zipFile zf = zf_;
    zf_ = nullptr;
    return zipClose(zf, nullptr) == ZIP_OK;
  }

 private:
  zipFile zf_;
};

// Local time, as zip dates carry no zone. The year is counted from 1900 in tm but in full in
// minizip: 124 becomes 2024. Months start at 0 in both. If the conversion fails, the date stays
// zero.
zip_fileinfo InfoFor(const struct stat& st) {
  zip_fileinfo info{};
  std::tm local{};
  time_t mtime = st.st_mtime;
  if (localtime_r(&mtime, &local)) {
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  }
  return info;
}

enum class AddOutcome { kAdded, kNotRegular, kFailed };

AddOutcome AddFile(zipFile zf, const std::string& folder, const std::string& name) {
  std::string path = JoinPath(folder, name);
  // With O_NOFOLLOW a link as the last component fails with ELOOP, which leaves the name out
  // instead of failing the job.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return AddOutcome::kNotRegular;
    Diagnostic("cannot open %s: %s", path.c_str(), std::strerror(errno));
    return AddOutcome::kFailed;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st;
  // Asks the open descriptor, not the path, so the file checked is the file read.
  if (::fstat(fd, &st) != 0) return AddOutcome::kFailed;
  if (!S_ISREG(st.st_mode)) return AddOutcome::kNotRegular;

  zip_fileinfo info = InfoFor(st);
  // Sizes from 4294967295 up do not fit the plain 32-bit fields and need the zip64 form.
  int zip64 = static_cast<uint64_t>(st.st_size) >= 0xffffffffu ? 1 : 0;
  if (zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION, zip64) != ZIP_OK) {
    Diagnostic("cannot add %s to the archive", name.c_str());
    return AddOutcome::kFailed;
  }
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Diagnostic("cannot read %s: %s", path.c_str(), std::strerror(errno));
      zipCloseFileInZip(zf);
      return AddOutcome::kFailed;
    }
    if (n == 0) break;
    if (zipWriteInFileInZip(zf, buffer.data(), static_cast<unsigned>(n)) != ZIP_OK) {
      Diagnostic("cannot write %s into the archive", name.c_str());
      zipCloseFileInZip(zf);
      return AddOutcome::kFailed;
    }
  }
  // Closing the entry flushes the compressor's remaining data, so it can still fail.
  return zipCloseFileInZip(zf) == ZIP_OK ? AddOutcome::kAdded : AddOutcome::kFailed;
}

}  // namespace

PackResult PackFiles(const std::string& archivePath, const std::string& folder,
                     const std::vector<std::string>& names) {
  PackResult result;
  ZipWriter zip(archivePath);
  if (!zip.ok()) {
    Diagnostic("cannot create %s: %s", archivePath.c_str(), std::strerror(errno));
    return result;
  }
  bool failed = false;
  for (const std::string& name : names) {
    AddOutcome outcome = AddFile(zip.get(), folder, name);
    if (outcome == AddOutcome::kAdded) result.packed.push_back(name);
    if (outcome == AddOutcome::kFailed) {
      failed = true;
      break;
    }
  }
  // Close stands first so that it runs even after a failed entry, before the file is removed.
  if (!zip.Close() || failed) {
    if (!failed) Diagnostic("cannot finish %s", archivePath.c_str());
    std::error_code ec;
    std::filesystem::remove(archivePath, ec);
    result.packed.clear();
    return result;
  }
  // An empty list of names also ends here, with ok true and nothing packed.
  result.ok = true;
  return result;
}

}  // namespace zarvik::zrpproc
