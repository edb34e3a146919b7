// Collect mode: pack the page images the local virtual printer left in the
// shared job folder into a job archive of the run's own and tell the viewer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "zarvik/zrpproc/notification.h"

namespace zarvik::zrpproc {

// The printer component may still be writing its last image when it starts us.
inline constexpr std::chrono::milliseconds kCollectSettleTime{1000};

struct CollectResult {
  std::vector<std::string> packed;  // names now in the archive (and deleted from the folder)
  std::string archive;              // the archive's path; empty when none was made
  bool notified = false;            // the datagram went out
};

// Waits settle, moves every page image of base into a new collect-run folder
// (a rename each, so an image goes to one run only), packs them there under
// their plain names into "zrpfiles.zip.part", renames that to "zrpfiles.zip"
// once complete, deletes the packed images and sends the datagram.  Without
// images nothing is made and no datagram is sent; when packing fails the
// partial archive is deleted, the images go back to base for the next run and
// no datagram is sent.
CollectResult RunCollectMode(const std::string& folder,
                             std::chrono::milliseconds settle = kCollectSettleTime,
                             uint16_t port = kNotificationPort);

}  // namespace zarvik::zrpproc
