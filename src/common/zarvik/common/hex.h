// Hexadecimal text: encoding is upper case, decoding accepts either case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvik {

std::string HexEncodeUpper(const void* data, size_t size);
// Nothing for an odd length or a character that is not a hex digit.
std::optional<std::vector<uint8_t>> HexDecode(std::string_view text);

}  // namespace zarvik
