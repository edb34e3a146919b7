// Rectangle encoding numbers of the framebuffer protocol (the vocabulary
// table's).
#pragma once

#include <cstdint>

#include "zarvik/session/vocabulary.h"

namespace zarvik::fb {

using Encoding = wire::Encoding;
using enum wire::Encoding;

}  // namespace zarvik::fb
