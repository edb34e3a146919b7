// "Copy session information": the desktop, how the session is connected, both
// peers' addresses and how long it has run, as plain text on the clipboard,
// for the technician's ticket or a colleague.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "zarvik/features/session_facts.h"

namespace zarvik::features::session_info {

// The command (menu Session; no toolbar button).
constexpr int kCopySessionInfo = 1703;

// "HH:MM:SS"; hours go past 24 rather than wrap.
std::string FormatDuration(std::chrono::seconds running);

// The text that goes on the clipboard, one fact per line.
std::string SessionInfoText(const SessionFacts& facts);

}  // namespace zarvik::features::session_info
