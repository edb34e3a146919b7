/*
 * Finds, counts, names and deletes the page images of a job folder. Counting and deleting both go
 * through ListPageImages, so they agree on what a page image is.
 */
#include "zarvik/zrpproc/job_folder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "zarvik/common/format.h"
#include "zarvik/platform/folders.h"
#include "zarvik/zrpproc/diagnostics.h"

namespace fs = std::filesystem;

namespace zarvik::zrpproc {

std::string JobFolder() { return platform::PrintJobFolder(); }

// Adds a slash only where none ends the folder: "/a" and "/a/" both give "/a/b" for "b".
std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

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
  // A failed increment sets ec and ends the loop; the names found so far are still returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!IsPageImageName(name)) continue;
    std::error_code typeError;
    // Links are not followed, so a link to a directory is still listed.
    if (it->symlink_status(typeError).type() == fs::file_type::directory) continue;
    names.push_back(std::move(name));
  }
  if (ec) Diagnostic("listing %s stopped: %s", folder.c_str(), ec.message().c_str());
  // Byte order, not page order: zrpimg10.png comes before zrpimg2.png.
  std::sort(names.begin(), names.end());
  return names;
}

unsigned CountPages(const std::string& folder) {
  size_t count = ListPageImages(folder).size();
  return static_cast<unsigned>(std::min<size_t>(count, kMaxPages));
}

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
      // A file already gone sets no error and is neither counted nor reported.
      Diagnostic("cannot delete %s: %s", name.c_str(), ec.message().c_str());
    }
  }
  return deleted;
}

}  // namespace zarvik::zrpproc
