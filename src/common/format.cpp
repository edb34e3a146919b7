/*
 * Formats printf-style text, cut to a fixed maximum for log messages and measured first for
 * general strings.
 */
#include "zarvik/common/format.h"

#include <cstdio>

namespace zarvik {

std::string FormatLogText(const char* format, va_list args) {
  char buffer[kLogMessageMax + 1];
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) n = 0;
  size_t len = static_cast<size_t>(n) < kLogMessageMax ? static_cast<size_t>(n) : kLogMessageMax;
  std::string text(buffer, len);
  // "done\n" becomes "done\r\n"; a message cut before its newline gets no line ending.
  if (!text.empty() && text.back() == '\n') text.insert(text.size() - 1, 1, '\r');
  return text;
}

std::string StringPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Measuring uses up an argument list, so it works on a copy.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // The extra byte holds the terminator and is trimmed afterwards.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

}  // namespace zarvik
