// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvik {

std::string Base64Encode(const void* data, size_t size);
inline std::string Base64Encode(std::string_view text) {
  return Base64Encode(text.data(), text.size());
}

// Decodes strict Base64: length a multiple of four, padding only at the end.
// Returns nothing for any other input.
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text);

}  // namespace zarvik
