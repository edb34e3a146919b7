#include "zarvik/platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// A file of /proc, read with plain reads: the process may end while it is
// read, which a stream reports by throwing.  Empty when it cannot be read.
std::string ReadProcFile(const std::string& path) {
  std::string content;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) content.append(buffer, size_t(n));
  ::close(fd);
  return content;
}

// The executable's name of a process: the target of /proc/<pid>/exe, or
// argv[0] when that link cannot be read (another user's process, a kernel
// thread); without its folder.
std::string ExecutableName(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::string exeName;
  char target[4096];
  ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    target[n] = 0;
    exeName = target;
    const std::string deleted = " (deleted)";
    if (exeName.size() > deleted.size() &&
        exeName.compare(exeName.size() - deleted.size(), deleted.size(), deleted) == 0)
      exeName.resize(exeName.size() - deleted.size());
  } else {
    const std::string cmdline = ReadProcFile(dir + "/cmdline");
    exeName = cmdline.substr(0, cmdline.find('\0'));
  }
  size_t slash = exeName.rfind('/');
  if (slash != std::string::npos) exeName = exeName.substr(slash + 1);
  return exeName;
}

bool NameMatches(pid_t pid, const std::string& wanted) {
  const std::string exeName = ExecutableName(pid);
  return !exeName.empty() && ::strcasecmp(StripExe(exeName).c_str(), wanted.c_str()) == 0;
}

// Every process id in /proc but ours.
std::vector<pid_t> OtherProcesses() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  const pid_t self = ::getpid();
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (!end || *end || pid <= 0 || pid == self) continue;
    pids.push_back(pid_t(pid));
  }
  ::closedir(proc);
  return pids;
}

// When the process started (clock ticks since boot, field 22 of its stat);
// empty when there is no such process or it has ended and only waits to be
// reaped.
std::string StartTime(pid_t pid) {
  const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may hold blanks; the fields after it do not.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  size_t at = close + 1;
  for (int field = 3; field <= 22; ++field) {
    at = stat.find_first_not_of(' ', at);
    if (at == std::string::npos) return {};
    const size_t next = stat.find(' ', at);
    if (field == 3 && (stat[at] == 'Z' || stat[at] == 'X')) return {};
    if (field == 22) return stat.substr(at, next == std::string::npos ? next : next - at);
    at = next;
  }
  return {};
}

// The owner marker a process was started with; nullopt without one.
std::optional<std::string> OwnerOf(pid_t pid) {
  const std::string all = ReadProcFile("/proc/" + std::to_string(pid) + "/environ");
  const std::string prefix = std::string(kOwnerVariable) + "=";
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    if (all.compare(at, prefix.size(), prefix) == 0)
      return all.substr(at + prefix.size(), end - at - prefix.size());
    at = end + 1;
  }
  return std::nullopt;
}

// Whether the marker names a process other than this one that still runs.
bool OwnedByAnotherLiveProcess(const std::string& marker) {
  if (marker == OwnerMarker()) return false;
  const size_t colon = marker.find(':');
  if (colon == std::string::npos) return false;
  char* end = nullptr;
  const long pid = std::strtol(marker.c_str(), &end, 10);
  if (end != marker.c_str() + colon || pid <= 0) return false;
  const std::string started = StartTime(pid_t(pid));
  return !started.empty() && started == marker.substr(colon + 1);
}

// Waits up to `limit` for the process to end; true when it has.
bool WaitForEnd(pid_t pid, std::chrono::milliseconds limit) {
#ifdef SYS_pidfd_open
  const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, int(limit.count()))) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return ready > 0;
  }
  if (errno == ESRCH) return true;
#endif
  // Without process descriptors: look again every 10 ms.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (::kill(pid, 0) == 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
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

pid_t StartProcess(const std::vector<std::string>& words) { return StartProcess(words, {}); }

pid_t StartProcess(const std::vector<std::string>& words,
                   const std::vector<std::string>& environment) {
  if (words.empty()) return -1;
  std::string program = ResolveProgram(words[0]);
  if (program.empty()) {
    Log::Get().Print(1, "Cannot find program %s\n", words[0].c_str());
    return -1;
  }
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  // Ours, with each given entry replacing one of the same name.
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& given : environment)
      replaced = replaced || given.substr(0, given.find('=')) == name;
    if (!replaced) entries.push_back(entry);
  }
  entries.insert(entries.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    Log::Get().Print(1, "Cannot start %s\n", program.c_str());
    return -1;
  }
  ReapInBackground(pid);
  return pid;
}

pid_t StartProcess(const std::string& commandLine) {
  return StartProcess(SplitCommandLine(commandLine));
}

bool StopProcessByName(const std::string& name) {
  std::string wanted = StripExe(name);
  if (wanted.empty()) return false;
  bool stopped = false;
  for (pid_t pid : OtherProcesses())
    if (NameMatches(pid, wanted) && ::kill(pid, SIGKILL) == 0) stopped = true;
  return stopped;
}

bool StopProcessById(pid_t pid, const std::string& name, std::chrono::milliseconds grace) {
  if (pid <= 0 || pid == ::getpid()) return false;
  // Gone already, or the id now belongs to another program.
  if (!NameMatches(pid, StripExe(name))) return false;
  if (::kill(pid, SIGTERM) != 0) return false;
  if (WaitForEnd(pid, grace)) return true;
  Log::Get().Print(1, "%s (process %d) did not end in %lld ms: killed\n", name.c_str(), int(pid),
                   static_cast<long long>(grace.count()));
  return ::kill(pid, SIGKILL) == 0 && WaitForEnd(pid, grace);
}

std::string OwnerMarker() {
  static const std::string marker = OwnerMarker(::getpid());
  return marker;
}

std::string OwnerMarker(pid_t pid) {
  const std::string started = StartTime(pid);
  return started.empty() ? std::string() : std::to_string(pid) + ":" + started;
}

std::string OwnerEnvironment() { return std::string(kOwnerVariable) + "=" + OwnerMarker(); }

bool StopProcessesNotOwnedByOthers(const std::string& name, std::chrono::milliseconds grace) {
  std::string wanted = StripExe(name);
  if (wanted.empty()) return false;
  bool stopped = false;
  for (pid_t pid : OtherProcesses()) {
    if (!NameMatches(pid, wanted)) continue;
    const std::optional<std::string> owner = OwnerOf(pid);
    if (owner && OwnedByAnotherLiveProcess(*owner)) continue;
    if (StopProcessById(pid, name, grace)) stopped = true;
  }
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
