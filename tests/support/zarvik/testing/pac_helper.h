// The proxy-script helper for tests: the program the build made (test
// programs do not sit beside it), and stand-ins for it written as shell
// scripts: one that counts its runs and then is the real helper, and broken
// ones.  A test target that uses it defines ZARVIK_PAC_HELPER as the helper's
// path.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "zarvik/platform/internet_settings.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik::testing {

// Makes the process start this helper while it lives.
class ScopedPacHelper {
 public:
#ifdef ZARVIK_PAC_HELPER
  ScopedPacHelper() : ScopedPacHelper(ZARVIK_PAC_HELPER) {}
#endif
  explicit ScopedPacHelper(const std::string& path) { platform::SetPacHelperProgram(path); }
  ~ScopedPacHelper() { platform::SetPacHelperProgram(""); }
  ScopedPacHelper(const ScopedPacHelper&) = delete;
  ScopedPacHelper& operator=(const ScopedPacHelper&) = delete;
};

// An executable shell script of that body.
inline std::filesystem::path WriteShellScript(const std::filesystem::path& path,
                                              const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

#ifdef ZARVIK_PAC_HELPER
// A helper that appends its process id to `runs` and then runs as the real
// one (exec keeps the id).
inline std::filesystem::path CountingPacHelper(const std::filesystem::path& folder) {
  return WriteShellScript(folder / "counting-pac", "echo $$ >> '" + (folder / "runs").string() +
                                                       "'\nexec '" +
                                                       std::string(ZARVIK_PAC_HELPER) + "' \"$@\"");
}
#endif

// The process ids the counting helper recorded, one per run.
inline std::vector<long> PacHelperRuns(const std::filesystem::path& folder) {
  std::vector<long> ids;
  if (!std::filesystem::exists(folder / "runs")) return ids;
  std::istringstream in(ReadFile(folder / "runs"));
  for (long id; in >> id;) ids.push_back(id);
  return ids;
}

}  // namespace zarvik::testing
