// The levelled developer log: plain lines, no time stamp, to a console and/or a
// file.  One process-wide instance, Log::Get().
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "zarvik/common/format.h"

namespace zarvik {

class Log {
 public:
  enum Mode { kToDebug = 1, kToFile = 2, kToConsole = 4 };

  static Log& Get();

  Log();
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  void SetMode(int bits);
  void SetLevel(int level) { level_.store(level, std::memory_order_relaxed); }
  int level() const { return level_.load(std::memory_order_relaxed); }
  // Closes any open file and opens path (created if missing).  Without append
  // the file is truncated.  On failure file output is switched off.
  void SetFile(const std::string& path, bool append);
  bool openFailed() const { return openFailed_; }
  bool toFile() const { return toFile_; }
  bool toConsole() const { return toConsole_; }

  // Messages above the current level are dropped: level 10 traces every single
  // read and write, which nobody wants in a normal run.
  void Print(int level, const char* format, ...) ZARVIK_PRINTF(3, 4);

 private:
  void Write(const std::string& text);
  void CloseFile();

  std::atomic<int> level_{0};
  bool toDebug_ = true;
  std::atomic<bool> toFile_{false};
  std::atomic<bool> toConsole_{false};
  bool openFailed_ = false;
  std::atomic<int> fd_{-1};
  // Writers hold it shared while they write to the file, so the descriptor
  // they took cannot be closed (and its number reused) under them; opening
  // and closing hold it alone.
  std::shared_mutex fileMutex_;
};

}  // namespace zarvik
