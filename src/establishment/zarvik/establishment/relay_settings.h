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

// The product key: HKEY_LOCAL_MACHINE, path from resource string 104.
std::string ProductKeyPath();

// UseQmsAddr (deciphered) when set, else resource string 102.
std::string ReadRelayAddress(platform::Registry& store);

// UseManualPort = 1 with a usable UseQmsPort: that port, twice.  Otherwise
// the defaults.
std::vector<int> ReadRelayPorts(platform::Registry& store, const std::vector<int>& defaults);

}  // namespace zarvik::establishment
