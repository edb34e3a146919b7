// The time-stamped trace log.  Each message becomes one line: indent tabs, the
// 24-character local time, " : " and the message, stored Base64-encoded when
// encoding is on, then CR LF.
#pragma once

#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zarvik/common/format.h"

namespace zarvik {

class TraceLog {
 public:
  TraceLog() = default;
  ~TraceLog();
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  // Opens path for writing, truncated.  When another process holds the file,
  // "<path>_double.log" is used instead.  Returns false when neither opens;
  // every later Print then does nothing.
  bool Open(const std::string& path, bool encode);
  void Close();
  bool isOpen() const;
  // The file actually written (path or its _double.log fallback).
  std::string openedPath() const;

  void Print(int indent, const char* format, ...) ZARVIK_PRINTF(3, 4);
  // The same with a ready-made message (it still gets the line-feed rule).
  void PrintText(int indent, std::string_view message);

  // The process-wide trace of session milestones.
  static TraceLog& Process();

 private:
  void WriteLine(int indent, const std::string& message);

  mutable std::mutex lock_;
  int fd_ = -1;
  bool encode_ = true;
  std::string openedPath_;
};

// The 24-character local time used in trace lines, e.g. "Mon Dec 14 10:02:10 2026",
// always with English day and month names.
std::string TraceTimestamp();
std::string TraceTimestamp(time_t when);

// Decodes one stored trace line (without its CR LF).  Nothing when the line is
// not valid Base64.
std::optional<std::string> DecodeTraceLine(std::string_view line);

}  // namespace zarvik
