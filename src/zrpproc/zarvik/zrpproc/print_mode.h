// Print mode: unpack the job the viewer received, print its pages, and clear
// the folder of the job's files whatever the printing did.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "zarvik/zrpproc/archive_reader.h"

namespace zarvik::zrpproc {

// Pause between closing the archive and deleting it.
inline constexpr std::chrono::milliseconds kArchiveReleaseDelay{100};

// Unpacks "<folder>/zrpfiles.zip" into folder, waits releaseDelay, deletes the
// archive, calls printPages (which prints zrpimg1.png … from folder, or
// nothing when the person cancels), then deletes every page image of folder.
UnpackResult RunPrintMode(const std::string& folder, const std::function<void()>& printPages,
                          std::chrono::milliseconds releaseDelay = kArchiveReleaseDelay,
                          const UnpackLimits& limits = {});

}  // namespace zarvik::zrpproc
