/*
 * Names, lists, creates and clears the files and folders that print jobs pass through. Processes
 * share the base folder without a lock: mkdir settles who owns a run folder and rename who gets a
 * received archive. The listing of page images also serves counting and deleting them, so all
 * three agree on what a page image is.
 */
#include "zarvik/zrpproc/job_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "zarvik/common/format.h"
#include "zarvik/platform/folders.h"
#include "zarvik/zrpproc/diagnostics.h"

namespace fs = std::filesystem;

namespace zarvik::zrpproc {

std::string JobFolder() { return platform::PrintJobFolder(); }

// Both "/a" and "/a/" joined with "b" give "/a/b"; an empty folder gives "/b", a path from the
// root.
std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// The tag may stand anywhere in the name, and the extension is not checked.
bool IsPageImageName(std::string_view name) {
  return name.find(kImageTag) != std::string_view::npos;
}

std::vector<std::string> ListPageImages(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    Diagnostic("cannot list %s: %s", folder.c_str(), ec.message().c_str());
    return names;
  }
  // A failed increment turns the iterator into the end, so the names found so far are still
  // returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!IsPageImageName(name)) continue;
    std::error_code typeError;
    // The link itself is examined, not its target, so a link to a directory is listed while a real
    // directory is skipped.
    if (it->symlink_status(typeError).type() == fs::file_type::directory) continue;
    names.push_back(std::move(name));
  }
  if (ec) Diagnostic("listing %s stopped: %s", folder.c_str(), ec.message().c_str());
  // The order is by bytes, not page number: zrpimg10.png comes before zrpimg2.png.
  std::sort(names.begin(), names.end());
  return names;
}

unsigned CountPages(const std::string& folder) {
  size_t count = ListPageImages(folder).size();
  // Capped while still a size_t, so the cast cannot wrap a huge count.
  return static_cast<unsigned>(std::min<size_t>(count, kMaxPages));
}

// Pages are numbered without padding, matching the zrpimg%d.png pattern the CUPS backend gives
// Ghostscript.
std::string PageImagePath(const std::string& folder, unsigned page) {
  return JoinPath(folder, StringPrintf("zrpimg%u.png", page));
}

unsigned DeletePageImages(const std::string& folder) {
  unsigned deleted = 0;
  for (const std::string& name : ListPageImages(folder)) {
    std::error_code ec;
    if (fs::remove(JoinPath(folder, name), ec)) {
      ++deleted;
    } else if (ec) {
      Diagnostic("cannot delete %s: %s", name.c_str(), ec.message().c_str());
    }
  }
  return deleted;
}

std::string CreateRunFolder(const std::string& base, const char* prefix) {
  // Shared by all calls in the process, so two made in the same microsecond still get different
  // names; the process id separates processes.
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto stamp = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Fixed-width hexadecimal time first: names sort by age.
    std::string name =
        StringPrintf("%s%014llx-%ld-%u", prefix, static_cast<unsigned long long>(stamp),
                     static_cast<long>(::getpid()), counter.fetch_add(1));
    std::string path = JoinPath(base, name);
    // Creating is also the test for a free name, so two runs cannot both get it. A taken name is
    // retried with the next counter value; other errors end the search.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) {
      Diagnostic("cannot create %s: %s", path.c_str(), std::strerror(errno));
      return {};
    }
  }
  Diagnostic("cannot find a free job folder name in %s", base.c_str());
  return {};
}

// Takes the first complete job in name order by moving its archive into runFolder. The emptied job
// folder is then removed, but rmdir leaves it if anything else is inside. False means no archive
// could be claimed.
bool ClaimReceivedJob(const std::string& base, const std::string& runFolder) {
  std::vector<std::string> jobs;
  std::error_code ec;
  for (fs::directory_iterator it(base, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code typeError;
    if (name.rfind(kReceivedJobPrefix, 0) == 0 &&
        it->symlink_status(typeError).type() == fs::file_type::directory)
      jobs.push_back(std::move(name));
  }
  std::sort(jobs.begin(), jobs.end());
  const std::string target = JoinPath(runFolder, kArchiveName);
  for (const std::string& job : jobs) {
    const std::string folder = JoinPath(base, job);
    const std::string archive = JoinPath(folder, kArchiveName);
    struct stat st;
    // Only a complete job: the viewer gives the archive its name last.
    if (::lstat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::rename(archive.c_str(), target.c_str()) != 0) continue;  // another run took it
    ::rmdir(folder.c_str());
    return true;
  }
  return false;
}

// A folder that is already gone counts as removed, without a diagnostic.
void RemoveRunFolder(const std::string& runFolder) {
  std::error_code ec;
  fs::remove_all(runFolder, ec);
  if (ec) Diagnostic("cannot remove %s: %s", runFolder.c_str(), ec.message().c_str());
}

}  // namespace zarvik::zrpproc
