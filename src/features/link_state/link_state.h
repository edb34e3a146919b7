// The link's figures on the session strip: the round-trip time the kernel
// measures on the update stream and the screen updates taken per second,
// refreshed every second while the session runs.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace zarvik::features {

// "23 ms, 12 updates/s"; times under 10 ms with a tenth ("0.4 ms"); without a
// time, the rate alone.
std::string LinkText(std::optional<std::chrono::microseconds> roundTrip, double updatesPerSecond);

}  // namespace zarvik::features
