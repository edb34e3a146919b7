// Where the relay server is: the product key's stored address and port
// settings, with the built-in defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarvik/platform/registry.h"

namespace zarvik::establishment {

// Size of an enciphered stored value: two DES blocks.
inline constexpr size_t kStoredValueSize = 16;

// Deciphers the first 16 bytes with the build's stored-value key; the text
// ends at the first zero (at most 16 characters).
std::string DecipherStoredValue(const uint8_t* data);
// The inverse, for whatever writes such a value: the text zero-padded to 16
// bytes (cut to 16) and enciphered.
std::vector<uint8_t> EncipherStoredValue(const std::string& text);

// The product key: HKEY_LOCAL_MACHINE, path from resource string 104.
std::string ProductKeyPath();

// UseQmsAddr (deciphered) when set, else resource string 102.
std::string ReadRelayAddress(platform::Registry& store);

// UseManualPort = 1 with a usable UseQmsPort: that port, twice.  Otherwise
// the defaults.
std::vector<int> ReadRelayPorts(platform::Registry& store, const std::vector<int>& defaults);

}  // namespace zarvik::establishment
