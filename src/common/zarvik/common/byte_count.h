// Byte counts as the technician reads them in the session's dialogs.
#pragma once

#include <cstdint>
#include <string>

namespace zarvik {

// "N bytes" up to 1024, then Kb with two decimals, Mb with three and Gb with
// four; the decimals are cut, never rounded.
std::string FormatByteCount(uint64_t value);

}  // namespace zarvik
