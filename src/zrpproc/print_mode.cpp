/*
 * Takes one received job from claim to clean-up in a folder of its own: the archive is moved in,
 * unpacked and deleted, printPages gets the folder, and the folder goes last.
 */
#include "zarvik/zrpproc/print_mode.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "zarvik/zrpproc/diagnostics.h"
#include "zarvik/zrpproc/job_folder.h"

namespace zarvik::zrpproc {

UnpackResult RunPrintMode(const std::string& base,
                          const std::function<void(const std::string& folder)>& printPages,
                          std::chrono::milliseconds releaseDelay, const UnpackLimits& limits,
                          const std::function<void(const std::string& folder)>& onRunFolder) {
  UnpackResult unpacked;
  const std::string folder = CreateRunFolder(base, kPrintRunPrefix);
  if (folder.empty()) {
    Diagnostic("no folder for the print job, printing nothing");
    return unpacked;
  }
  if (onRunFolder) onRunFolder(folder);
  const std::string archive = JoinPath(folder, kArchiveName);
  // A job that is absent or refused does not end the run: printPages is still called, and without
  // a claim the result keeps its default kNoArchive.
  if (ClaimReceivedJob(base, folder)) {
    unpacked = UnpackArchive(archive, folder, limits);
  } else {
    Diagnostic("no received job waiting in %s", base.c_str());
  }
  std::this_thread::sleep_for(releaseDelay);
  std::error_code ec;
  std::filesystem::remove(archive, ec);

  printPages(folder);

  RemoveRunFolder(folder);
  return unpacked;
}

}  // namespace zarvik::zrpproc
