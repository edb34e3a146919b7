// Print mode: take one job the viewer received, print its pages, and remove
// the job's files whatever the printing did.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "zarvik/zrpproc/archive_reader.h"

namespace zarvik::zrpproc {

// Pause between closing the archive and deleting it.
inline constexpr std::chrono::milliseconds kArchiveReleaseDelay{100};

// Creates a print-run folder under base and moves the oldest received job's
// archive into it (see job_folder.h), unpacks it there, waits releaseDelay,
// deletes the archive, calls printPages with the run folder (which prints
// zrpimg1.png … of that folder, or nothing when the person cancels), then
// removes the run folder.  Pages of other jobs in base are never touched.
// onRunFolder, when set, learns the run folder as soon as it exists.
UnpackResult RunPrintMode(const std::string& base,
                          const std::function<void(const std::string& folder)>& printPages,
                          std::chrono::milliseconds releaseDelay = kArchiveReleaseDelay,
                          const UnpackLimits& limits = {},
                          const std::function<void(const std::string& folder)>& onRunFolder = {});

}  // namespace zarvik::zrpproc
