#include "zarvik/linksim/link_values.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace zarvik::linksim {

namespace {

// Splits "12.5unit" into its number and lower-cased unit; nothing when the
// number is missing, negative or not finite.
std::optional<std::pair<double, std::string>> Split(const std::string& text) {
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
    return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(value) || value < 0) return std::nullopt;
  std::string unit(end);
  for (char& c : unit) c = char(std::tolower(static_cast<unsigned char>(c)));
  return std::make_pair(value, unit);
}

}  // namespace

std::optional<std::chrono::microseconds> ParseDuration(const std::string& text) {
  auto parts = Split(text);
  if (!parts) return std::nullopt;
  double scale;
  if (parts->second == "us")
    scale = 1;
  else if (parts->second == "ms" || parts->second.empty())
    scale = 1e3;
  else if (parts->second == "s")
    scale = 1e6;
  else
    return std::nullopt;
  const double us = parts->first * scale;
  if (us > 3600e6) return std::nullopt;  // an hour of delay is a typing error
  return std::chrono::microseconds(static_cast<int64_t>(std::llround(us)));
}

std::optional<uint64_t> ParseRate(const std::string& text) {
  auto parts = Split(text);
  if (!parts) return std::nullopt;
  double scale;
  const std::string& u = parts->second;
  if (u == "bit" || (u.empty() && parts->first == 0))
    scale = 1;
  else if (u == "kbit")
    scale = 1e3;
  else if (u == "mbit")
    scale = 1e6;
  else if (u == "gbit")
    scale = 1e9;
  else
    return std::nullopt;
  const double bits = parts->first * scale;
  if (bits > 1e12) return std::nullopt;
  // A rate below one byte a second would never let a chunk through.
  if (bits != 0 && bits < 8) return std::nullopt;
  return static_cast<uint64_t>(std::llround(bits));
}

std::optional<uint64_t> ParseSize(const std::string& text) {
  auto parts = Split(text);
  if (!parts) return std::nullopt;
  std::string u = parts->second;
  if (!u.empty() && u.back() == 'b') u.pop_back();
  double scale;
  if (u.empty())
    scale = 1;
  else if (u == "k")
    scale = 1024;
  else if (u == "m")
    scale = 1024.0 * 1024;
  else
    return std::nullopt;
  const double bytes = parts->first * scale;
  if (bytes < 1 || bytes > 1024.0 * 1024 * 1024) return std::nullopt;
  return static_cast<uint64_t>(std::llround(bytes));
}

}  // namespace zarvik::linksim
