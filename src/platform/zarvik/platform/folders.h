// Where the program and its per-user data live.
#pragma once

#include <string>

namespace zarvik::platform {

// The running executable's folder, without a trailing separator.
std::string ProgramDirectory();

// The per-user data folder, always ending in '/': $ZARVIK_DATA_DIR when set,
// otherwise the XDG Documents folder + "Zarvik/".  Created if missing.
std::string DataDirectory();

// Creates a folder and its parents; an existing folder is fine.
bool EnsureDirectory(const std::string& path);

}  // namespace zarvik::platform
