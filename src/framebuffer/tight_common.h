#pragma once

#include <cstdint>

#include "zarvik/framebuffer/in_stream.h"

namespace zarvik::fb {

// Tight's 1- to 3-byte length field.
uint32_t ReadCompactLength(InStream& in);

}  // namespace zarvik::fb
