#include "zarvik/common/trace_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdarg>
#include <ctime>

#include "zarvik/common/base64.h"

namespace zarvik {
namespace {

// Longest joined prefix + message written as one line.
constexpr size_t kJoinedMax = 2047;

// Opens path for writing and takes an exclusive lock on it, which stands in for
// the "write access for one process only" sharing mode: a second process that
// wants the same trace file fails here and falls back to another name.
int OpenExclusive(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TraceLog::~TraceLog() { Close(); }

TraceLog& TraceLog::Process() {
  static TraceLog instance;
  return instance;
}

bool TraceLog::Open(const std::string& path, bool encode) {
  std::lock_guard<std::mutex> guard(lock_);
  encode_ = encode;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  openedPath_.clear();
  std::string used = path;
  int fd = OpenExclusive(used);
  if (fd < 0) {
    used = path + "_double.log";
    fd = OpenExclusive(used);
  }
  if (fd < 0) return false;
  // Truncate only once the file is ours, so a refused open never empties the
  // other process's trace.
  if (::ftruncate(fd, 0) != 0) {
    // A file we cannot truncate is still written from the start.
  }
  fd_ = fd;
  openedPath_ = used;
  return true;
}

void TraceLog::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TraceLog::isOpen() const {
  std::lock_guard<std::mutex> guard(lock_);
  return fd_ >= 0;
}

std::string TraceLog::openedPath() const {
  std::lock_guard<std::mutex> guard(lock_);
  return openedPath_;
}

std::string TraceTimestamp() {
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char buffer[32];
  size_t n = ::strftime(buffer, sizeof buffer, "%a %b %e %H:%M:%S %Y", &local);
  return std::string(buffer, n);
}

void TraceLog::Print(int indent, const char* format, ...) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (fd_ < 0) return;
  }
  va_list args;
  va_start(args, format);
  std::string message = FormatLogText(format, args);
  va_end(args);
  WriteLine(indent, message);
}

void TraceLog::PrintText(int indent, std::string_view message) {
  std::string text(message.substr(0, kLogMessageMax));
  if (!text.empty() && text.back() == '\n') text.insert(text.size() - 1, 1, '\r');
  WriteLine(indent, text);
}

void TraceLog::WriteLine(int indent, const std::string& message) {
  std::lock_guard<std::mutex> guard(lock_);
  if (fd_ < 0) return;
  std::string joined(indent > 0 ? static_cast<size_t>(indent) : 0, '\t');
  joined += TraceTimestamp();
  joined += " : ";
  joined += message;
  if (joined.size() > kJoinedMax) joined.resize(kJoinedMax);
  std::string line = encode_ ? Base64Encode(joined) + "\r\n" : joined;
  [[maybe_unused]] ssize_t n = ::write(fd_, line.data(), line.size());
}

std::optional<std::string> DecodeTraceLine(std::string_view line) {
  auto bytes = Base64Decode(line);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace zarvik
