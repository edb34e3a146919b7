// Packing the page images of a locally printed job into an archive for the
// viewer to send.
#pragma once

#include <string>
#include <vector>

namespace zarvik::zrpproc {

struct PackResult {
  bool ok = false;                  // the archive was written and closed
  std::vector<std::string> packed;  // names added, in archive order
};

// Creates archivePath anew (an existing file is replaced) and adds each named
// regular file of folder under its plain name.  Names that are not regular
// files (directories, links) are left out.  On any failure the archive is
// deleted and ok is false.  The source files are not touched.
PackResult PackFiles(const std::string& archivePath, const std::string& folder,
                     const std::vector<std::string>& names);

}  // namespace zarvik::zrpproc
