/*
 * Formats printf-style messages into single prefixed lines on standard error, unless a
 * process-wide atomic flag mutes them.
 */
#include "zarvik/zrpproc/diagnostics.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace zarvik::zrpproc {
namespace {
std::atomic<bool> g_muted{false};
}

void SetDiagnosticsMuted(bool muted) { g_muted.store(muted); }

void Diagnostic(const char* format, ...) {
  if (g_muted.load()) return;
  // Longer text is cut to 1023 characters plus the NUL; the prefix and newline are added outside
  // this limit.
  char body[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(body, sizeof body, format, args);
  va_end(args);
  std::string line = "zrpproc: ";
  line += body;
  line += '\n';
  // One write so lines of concurrent runs never interleave mid-line.
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace zarvik::zrpproc
