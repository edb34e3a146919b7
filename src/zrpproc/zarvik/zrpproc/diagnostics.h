// One-line diagnostics of the print processor.  The program has no window, so
// what went wrong with a job is written to standard error for whoever started it.
#pragma once

#include "zarvik/common/format.h"

namespace zarvik::zrpproc {

// Writes "zrpproc: <text>\n" to standard error unless diagnostics are muted.
void Diagnostic(const char* format, ...) ZARVIK_PRINTF(1, 2);

// Mutes or restores the diagnostics (the fuzzer feeds millions of bad archives).
void SetDiagnosticsMuted(bool muted);

}  // namespace zarvik::zrpproc
