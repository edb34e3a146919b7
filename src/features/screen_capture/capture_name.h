// The name of a screen capture: its time, and a number when a capture of the
// same second is already there, so that no capture overwrites another.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace zarvik::features {

// "<folder>/img_YYYYMMDD_HHMMSS.png", or "..._2.png" up to "..._999.png"
// when the earlier names are taken; nothing when all are.
std::optional<std::string> FreeCapturePath(const std::string& folder, const std::tm& time);

}  // namespace zarvik::features
