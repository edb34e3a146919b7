// Reading the values of linksim's command line and control commands:
// durations ("50ms", "1.5s", "0"), rates ("20mbit", "512kbit", "0" for no
// limit) and sizes ("256k", "1m", "4096").
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zarvik::linksim {

// Microseconds; a bare number is milliseconds.  Units: us, ms, s.
std::optional<std::chrono::microseconds> ParseDuration(const std::string& text);
// Bits per second; 0 means no limit.  Units: bit, kbit, mbit, gbit (1000s).
std::optional<uint64_t> ParseRate(const std::string& text);
// Bytes.  Units: k, m (1024s), optional trailing "b".
std::optional<uint64_t> ParseSize(const std::string& text);

}  // namespace zarvik::linksim
