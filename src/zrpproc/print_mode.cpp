/*
 * Runs a received job in a fixed order: unpack, wait, delete the archive, print, delete the
 * images.
 */
#include "zarvik/zrpproc/print_mode.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "zarvik/zrpproc/diagnostics.h"
#include "zarvik/zrpproc/job_folder.h"

namespace zarvik::zrpproc {

UnpackResult RunPrintMode(const std::string& folder, const std::function<void()>& printPages,
                          std::chrono::milliseconds releaseDelay, const UnpackLimits& limits) {
  std::string archive = JoinPath(folder, kArchiveName);
  UnpackResult unpacked = UnpackArchive(archive, folder, limits);
  if (unpacked.status == UnpackStatus::kNoArchive)
    Diagnostic("no job archive in %s", folder.c_str());
  std::this_thread::sleep_for(releaseDelay);
  std::error_code ec;
  std::filesystem::remove(archive, ec);

  // Called even when the archive was absent or refused, since page images may already be in the
  // folder.
  printPages();

  DeletePageImages(folder);
  return unpacked;
}

}  // namespace zarvik::zrpproc
