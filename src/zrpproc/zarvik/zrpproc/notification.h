// The datagram that tells a running viewer a packed job is waiting.
#pragma once

#include <cstdint>
#include <string_view>

namespace zarvik::zrpproc {

// Sent as these 15 bytes, without a terminator.
inline constexpr std::string_view kNotificationText = "WM_REMOTE_PRINT";
inline constexpr uint16_t kNotificationPort = 9123;

// One UDP datagram with kNotificationText to 127.0.0.1:port.  Nobody need be
// listening; the result only feeds a diagnostic.
bool SendRemotePrintNotification(uint16_t port = kNotificationPort);

}  // namespace zarvik::zrpproc
