/*
 * Packs the page images waiting in the base folder into one archive and sends a notification for
 * it. Each image is claimed by renaming it into a run folder made for this call, so overlapping
 * runs do not pack the same one. Until the archive has its final name, a failure puts the images
 * back and removes the run folder; after that the packed images are deleted and the notification
 * goes out last.
 */
#include "zarvik/zrpproc/collect_mode.h"

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "zarvik/zrpproc/archive_writer.h"
#include "zarvik/zrpproc/diagnostics.h"
#include "zarvik/zrpproc/job_folder.h"

namespace zarvik::zrpproc {
namespace {

bool Move(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  // ENOENT: a run started just before this one took the image first.
  if (errno != ENOENT) Diagnostic("cannot move %s: %s", from.c_str(), std::strerror(errno));
  return false;
}

}  // namespace

CollectResult RunCollectMode(const std::string& base, std::chrono::milliseconds settle,
                             uint16_t port) {
  CollectResult result;
  // Listing only after the wait lets pages that arrive meanwhile join this job.
  std::this_thread::sleep_for(settle);

  std::vector<std::string> images = ListPageImages(base);
  if (images.empty()) return result;
  const std::string folder = CreateRunFolder(base, kCollectRunPrefix);
  if (folder.empty()) {
    Diagnostic("the job was not packed");
    return result;
  }
  std::vector<std::string> taken;
  for (const std::string& name : images) {
    // If another run has already taken the second of three images, taken holds the first and
    // third, and only those are packed or given back.
    if (Move(JoinPath(base, name), JoinPath(folder, name))) taken.push_back(name);
  }
  // Moving back must come first, because removing the run folder deletes whatever is still in it,
  // the partial archive included.
  auto giveBack = [&] {
    for (const std::string& name : taken) Move(JoinPath(folder, name), JoinPath(base, name));
    RemoveRunFolder(folder);
  };

  const std::string partial = JoinPath(folder, kPartialArchiveName);
  const std::string archive = JoinPath(folder, kArchiveName);
  PackResult pack = PackFiles(partial, folder, taken);
  if (!pack.ok) {
    // The images stay for the next run; nothing is announced.
    Diagnostic("the job was not packed");
    giveBack();
    return result;
  }
  if (pack.packed.empty()) {
    giveBack();
    return result;
  }
  if (::rename(partial.c_str(), archive.c_str()) != 0) {
    Diagnostic("cannot finish %s: %s", archive.c_str(), std::strerror(errno));
    std::error_code ec;
    std::filesystem::remove(partial, ec);
    giveBack();
    return result;
  }
  // Only now that the archive is complete are the images given up.  Names
  // that were not packed (links) go back where they were.
  for (const std::string& name : taken) {
    const std::string path = JoinPath(folder, name);
    if (std::find(pack.packed.begin(), pack.packed.end(), name) == pack.packed.end()) {
      Move(path, JoinPath(base, name));
      continue;
    }
    std::error_code ec;
    // A file already gone gives false with no error, so only real failures are reported.
    if (!std::filesystem::remove(path, ec) && ec) {
      Diagnostic("cannot delete %s: %s", name.c_str(), ec.message().c_str());
    }
  }
  result.packed = std::move(pack.packed);
  result.archive = archive;
  result.notified = SendRemotePrintNotification(port);
  return result;
}

}  // namespace zarvik::zrpproc
