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

std::string TraceTimestamp() { return TraceTimestamp(::time(nullptr)); }

std::string TraceTimestamp(time_t when) {
  // The names come from these tables, not from strftime: the trace keeps the
  // same English form whatever locale the window system has set.
  static constexpr char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm local {};
  ::localtime_r(&when, &local);
  const char* day = local.tm_wday >= 0 && local.tm_wday < 7 ? kDays[local.tm_wday] : "???";
  const char* month = local.tm_mon >= 0 && local.tm_mon < 12 ? kMonths[local.tm_mon] : "???";
  return StringPrintf("%s %s %2d %02d:%02d:%02d %d", day, month, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec, local.tm_year + 1900);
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
