// The viewer's side of the relay dialogue: which session it wants, where it
// can be reached, and how the relay server wants the two peers connected.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "zarvik/establishment/establishment_context.h"

namespace zarvik::establishment {

// How QMSConnect ended.  The session itself only looks at what the context
// holds afterwards; the outcome is for callers that want to know why.
enum class RelayOutcome {
  kConnectionType,  // 341, 342 or 343 stored; go on with the peer connection
  kQuiet,           // gave up without comment, relay connection closed
  kQuit,            // the program's quit was posted (after a box for some causes)
};

// The relay dialogue on ctx.relay.  Throws WarningException when the relay
// connection breaks during a fixed-size read or write, or when the final
// connection-type read fails (after the message box and the quit).  That
// last read waits without a limit; ctx.Cancel() from another thread ends it
// with QuietException("User canceled connection.") and no message box.
RelayOutcome QMSConnect(EstablishmentContext& ctx);

// One unframed relay message each way; a failure throws the session's
// "ReadExact: Socket error while reading." / "WriteExact: Socket error while
// writing." WarningException.
void ReadRelayExact(RelayChannel& relay, void* buffer, size_t n);
void WriteRelayExact(RelayChannel& relay, const void* buffer, size_t n);

// Four decimal parts of 0-255 separated by dots and nothing else.
bool IsDottedIPv4(const std::string& text);
// The host's own address when the relay connection reports loopback: the
// first of the host name's addresses that is a valid address with non-zero
// first and last parts.  "127.0.0.1" when the name or its addresses cannot be
// had; "" when there are addresses but none qualifies.
std::string DiscoverLocalAddress();
std::string SelectLocalAddress(const std::vector<std::string>& addresses);

// Where the session ID comes from: the command line when there is one, else
// the web launcher's window title.  Also notes the console window.
void DetermineSessionId(EstablishmentContext& ctx);

}  // namespace zarvik::establishment
