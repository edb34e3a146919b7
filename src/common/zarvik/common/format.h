// printf-style formatting with the log writers' shared rules.
#pragma once

#include <cstdarg>
#include <string>

#define ZARVIK_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

namespace zarvik {

// Longest formatted message the log writers keep; longer output is cut here.
inline constexpr size_t kLogMessageMax = 1022;

// Formats into at most kLogMessageMax characters, then turns a final line feed
// into carriage return + line feed.
std::string FormatLogText(const char* format, va_list args);

std::string StringPrintf(const char* format, ...) ZARVIK_PRINTF(1, 2);

}  // namespace zarvik
