// The two peer connections of a session, opened the way the relay dialogue
// prescribed (connect to the host, let the host connect in, or meet it at the
// N2N forward server) and keyed with the session's key pair.
#pragma once

#include "zarvik/establishment/establishment_context.h"

namespace zarvik::establishment {

// Retries of a refused first connection, 1000 ms apart.
inline constexpr int kCtosRefusedRetries = 5;
inline constexpr int kCstoqmsRefusedRetries = 10;
inline constexpr int kRefusedRetryWaitMilliseconds = 1000;

// The session's Connect step.  Failures end the session with a
// WarningException ("Failed to connect to server", "Error when BlastSock
// Create/Bind/Listen", "Error accepting socket", "Error accepting socket2",
// or the relay write's exception) or by posting the quit message.
void ConnectPeers(EstablishmentContext& ctx);

}  // namespace zarvik::establishment
