#include "zarvik/platform/folders.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zarvik::platform {
namespace {

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset.
  return home && *home ? home : "/tmp";
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs, the file `xdg-user-dir` reads.
std::string XdgDocumentsDirectory() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string configDir = config && *config ? config : HomeDirectory() + "/.config";
  std::ifstream in(configDir + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // With HOME set to /home/me, "$HOME/Docs" becomes "/home/me/Docs". A value that is still not
    // absolute is ignored and the search goes on.
    if (value.compare(0, 5, "$HOME") == 0) value = HomeDirectory() + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return HomeDirectory() + "/Documents";
}

}  // namespace

std::string ProgramDirectory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return exe.parent_path().string();
}

std::string PrintJobFolder() { return PrintJobFolderBeside(ProgramDirectory()); }

std::string PrintJobFolderBeside(const std::string& programDirectory) {
  std::string folder;
  if (const char* over = std::getenv("ZRPPROC_DIR"); over && *over)
    folder = over;
  else if (::access(programDirectory.c_str(), W_OK) == 0)
    folder = programDirectory;
  else
    folder = DataDirectory() + "Print Jobs";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool EnsureDirectory(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // Asks for the final state because create_directories returns false for a directory that already
  // exists.
  return std::filesystem::is_directory(path, ec);
}

std::string DataDirectory() {
  std::string dir;
  if (const char* over = std::getenv("ZARVIK_DATA_DIR"); over && *over) {
    dir = over;
    if (dir.back() != '/') dir += '/';
  } else {
    dir = XdgDocumentsDirectory();
    if (dir.back() != '/') dir += '/';
    dir += "Zarvik/";
  }
  EnsureDirectory(dir);
  return dir;
}

}  // namespace zarvik::platform
