// Collect mode: pack the page images the local virtual printer left in the
// job folder into the job archive and tell the viewer.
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
  bool notified = false;            // the datagram went out
};

// Waits settle, packs every page image of folder into "<folder>/zrpfiles.zip"
// under its plain name and deletes the packed files; an archive without
// entries is removed and then no datagram is sent.
CollectResult RunCollectMode(const std::string& folder,
                             std::chrono::milliseconds settle = kCollectSettleTime,
                             uint16_t port = kNotificationPort);

}  // namespace zarvik::zrpproc
