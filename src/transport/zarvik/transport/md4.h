// MD4 message digest (RFC 1320).  Only the NTLM password hash uses it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarvik::transport {

std::array<uint8_t, 16> Md4(const void* data, size_t size);

}  // namespace zarvik::transport
