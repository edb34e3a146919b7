// Where the program and its per-user data live.
#pragma once

#include <string>

namespace zarvik::platform {

// The running executable's folder, without a trailing separator.
std::string ProgramDirectory();

// The per-user data folder, always ending in '/': $ZARVIK_DATA_DIR when set,
// otherwise the XDG Documents folder + "Zarvik/".  Created if missing.
std::string DataDirectory();

// The folder print jobs pass through: the viewer writes received jobs there
// and sends local ones from there, and zrpproc (installed beside the viewer)
// prints and packs there.  $ZRPPROC_DIR when set, otherwise the program
// folder when the user may write there, else "Print Jobs" in the data folder
// (an installed program folder belongs to root).  No trailing separator.
std::string PrintJobFolder();
// The same for the viewer installed in programDirectory, as seen by the
// running user (the CUPS backend runs elsewhere but feeds that folder).
std::string PrintJobFolderBeside(const std::string& programDirectory);

// Creates a folder and its parents; an existing folder is fine.
bool EnsureDirectory(const std::string& path);

}  // namespace zarvik::platform
