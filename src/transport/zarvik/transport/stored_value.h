// Registry values kept enciphered (the proxy password, the relay address):
// the text zero-padded to 16 bytes and enciphered as two DES blocks under the
// build's stored-value key, each key byte taken with its bits reversed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarvik::transport {

// The deciphered text: the first 16 bytes (zero-padded when shorter) up to
// their first zero byte, at most maxChars characters.
std::string DecipherStoredValue(const uint8_t* data, size_t size, size_t maxChars = 16);
// The 16 bytes to store for a text of at most 16 characters (longer is cut);
// the reader adds the terminator.
std::vector<uint8_t> EncipherStoredValue(const std::string& text);

}  // namespace zarvik::transport
