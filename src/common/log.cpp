#include "zarvik/common/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>

namespace zarvik {

Log& Log::Get() {
  static Log instance;
  return instance;
}

Log::Log() = default;

Log::~Log() { CloseFile(); }

void Log::SetMode(int bits) {
  toDebug_ = (bits & kToDebug) != 0;
  toFile_ = (bits & kToFile) != 0;
  if (!toFile_) CloseFile();
  // A Linux process always has its standard output; nothing to allocate.
  toConsole_ = (bits & kToConsole) != 0;
}

void Log::CloseFile() {
  std::unique_lock<std::shared_mutex> lock(fileMutex_);
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void Log::SetFile(const std::string& path, bool append) {
  CloseFile();
  toFile_ = true;
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
  if (fd < 0) {
    openFailed_ = true;
    toFile_ = false;
    Print(-1, "Error opening log file %s\n", path.c_str());
    return;
  }
  openFailed_ = false;
  std::unique_lock<std::shared_mutex> lock(fileMutex_);
  fd_ = fd;
}

void Log::Print(int level, const char* format, ...) {
  // Lower numbers matter more: at level 5, messages from -1 to 5 pass and 6 is dropped.
  if (level > level_.load(std::memory_order_relaxed)) return;
  if (!toConsole_ && !toFile_) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatLogText(format, args);
  va_end(args);
  Write(text);
}

void Log::Write(const std::string& text) {
  // One write call per destination, so concurrent messages never mix inside a
  // line.  Write errors are ignored.
  if (toConsole_) {
    [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
  }
  if (toFile_) {
    std::shared_lock<std::shared_mutex> lock(fileMutex_);
    int fd = fd_.load();
    if (fd >= 0) {
      [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
    }
  }
}

}  // namespace zarvik
