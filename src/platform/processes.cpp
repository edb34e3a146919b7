/*
 * Starts, finds and kills other programs, accepting Windows-style names such as "tool.exe" for the
 * Linux binary "tool". A command line is split into words, the first word is resolved to an
 * executable file, and the result is spawned with this process's environment. Started children are
 * collected by a background thread each. Stopping works the other way round: it scans /proc and
 * compares executable names.
 */
#include "zarvik/platform/processes.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "zarvik/common/log.h"
#include "zarvik/platform/folders.h"

extern char** environ;

namespace zarvik::platform {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string StripExe(const std::string& name) {
  if (name.size() > 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0)
    return name.substr(0, name.size() - 4);
  return name;
}

// Started programs are not waited for; reap them in the background so they do
// not linger as zombies.
void ReapInBackground(pid_t pid) {
  // The thread lives as long as the child and takes its exit status, so callers cannot count on
  // waiting for the returned pid themselves.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

// Quotes group blanks and may open in the middle of a word: a"b c"d gives the one word ab cd. A
// backslash has no special meaning, and an unclosed quote runs to the end of the text.
std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> words;
  std::string current;
  bool inQuotes = false, inWord = false;
  for (char c : commandLine) {
    if (c == '"') {
      inQuotes = !inQuotes;
      // Marks a word even if nothing follows inside the quotes, so "" yields an empty argument
      // instead of vanishing.
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (inWord) words.push_back(current);
      current.clear();
      inWord = false;
    } else {
      current += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(current);
  return words;
}

// Returns the path to run, or an empty string when no executable regular file is found. A name
// with a slash is checked only where it points; a bare name is looked for beside the program and
// then along PATH.
std::string ResolveProgram(const std::string& name) {
  if (name.empty()) return {};
  std::string base = StripExe(name);
  if (base.find('/') != std::string::npos) return IsExecutableFile(base) ? base : std::string();
  std::string beside = ProgramDirectory() + "/" + base;
  if (IsExecutableFile(beside)) return beside;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    // Empty PATH entries are skipped rather than read as the current directory.
    if (!dir.empty() && IsExecutableFile(dir + "/" + base)) return dir + "/" + base;
    start = end + 1;
  }
  return {};
}

pid_t StartProcess(const std::vector<std::string>& words) {
  if (words.empty()) return -1;
  std::string program = ResolveProgram(words[0]);
  if (program.empty()) {
    Log::Get().Print(1, "Cannot find program %s\n", words[0].c_str());
    return -1;
  }
  std::vector<char*> argv;
  // argv points into the strings of words, which must stay unchanged until the spawn returns.
  // argv[0] stays as the caller wrote it, not the resolved path.
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    Log::Get().Print(1, "Cannot start %s\n", program.c_str());
    return -1;
  }
  ReapInBackground(pid);
  return pid;
}

pid_t StartProcess(const std::string& commandLine) {
  return StartProcess(SplitCommandLine(commandLine));
}

// Kills every other process whose executable has this name, ignoring case and an ".exe" ending,
// and returns true if at least one signal was sent. The comparison uses the last path component,
// so name must be given without a folder.
bool StopProcessByName(const std::string& name) {
  std::string wanted = StripExe(name);
  if (wanted.empty()) return false;
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool stopped = false;
  pid_t self = ::getpid();
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Entries that are not plain numbers, such as "meminfo", are no processes; our own pid is
    // skipped so that a program can stop its other instances.
    if (!end || *end || pid <= 0 || pid == self) continue;
    // The executable's name: the target of /proc/<pid>/exe, or argv[0] when
    // that link cannot be read (another user's process, a kernel thread).
    std::string exeName;
    char target[4096];
    ssize_t n = ::readlink(("/proc/" + std::string(entry->d_name) + "/exe").c_str(), target,
                           sizeof target - 1);
    if (n > 0) {
      // readlink does not terminate the text, hence the byte kept free in the buffer.
      target[n] = 0;
      exeName = target;
      // The kernel adds this suffix once the executable has been removed or replaced on disk;
      // without cutting it, "/opt/tool (deleted)" would not match "tool".
      const std::string deleted = " (deleted)";
      if (exeName.size() > deleted.size() &&
          exeName.compare(exeName.size() - deleted.size(), deleted.size(), deleted) == 0)
        exeName.resize(exeName.size() - deleted.size());
    } else {
      std::ifstream cmdline("/proc/" + std::string(entry->d_name) + "/cmdline");
      std::getline(cmdline, exeName, '\0');
    }
    size_t slash = exeName.rfind('/');
    if (slash != std::string::npos) exeName = exeName.substr(slash + 1);
    if (exeName.empty() || ::strcasecmp(StripExe(exeName).c_str(), wanted.c_str()) != 0) continue;
    if (::kill(pid_t(pid), SIGKILL) == 0) stopped = true;
  }
  ::closedir(proc);
  return stopped;
}

void StopProcessBeforeRestart(const std::string& name) {
  // kill returns before the process is gone, so a short wait gives it time to disappear; nothing
  // is waited for if nothing was stopped.
  if (StopProcessByName(name)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

bool OpenWithDefaultHandler(const std::string& target) {
  // The word list overload passes target as one argument, blanks and quotes included. True means
  // that xdg-open was started, not that it opened the target.
  return StartProcess(std::vector<std::string>{"xdg-open", target}) > 0;
}

}  // namespace zarvik::platform
