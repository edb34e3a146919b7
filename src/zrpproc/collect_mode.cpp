#include "zarvik/zrpproc/collect_mode.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "zarvik/zrpproc/archive_writer.h"
#include "zarvik/zrpproc/diagnostics.h"
#include "zarvik/zrpproc/job_folder.h"

namespace zarvik::zrpproc {

CollectResult RunCollectMode(const std::string& folder, std::chrono::milliseconds settle,
                             uint16_t port) {
  CollectResult result;
  std::this_thread::sleep_for(settle);

  std::string archive = JoinPath(folder, kArchiveName);
  PackResult pack = PackFiles(archive, folder, ListPageImages(folder));
  if (!pack.ok) {
    // The images stay for the next run; nothing is announced.
    Diagnostic("the job was not packed");
    return result;
  }
  if (pack.packed.empty()) {
    std::error_code ec;
    std::filesystem::remove(archive, ec);
    return result;
  }
  // Only now that the archive is complete are the images given up.
  for (const std::string& name : pack.packed) {
    std::error_code ec;
    if (!std::filesystem::remove(JoinPath(folder, name), ec) && ec) {
      Diagnostic("cannot delete %s: %s", name.c_str(), ec.message().c_str());
    }
  }
  result.packed = std::move(pack.packed);
  result.notified = SendRemotePrintNotification(port);
  return result;
}

}  // namespace zarvik::zrpproc
