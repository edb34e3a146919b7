// Opens the listening socket every simulated server starts with, and
// connected loopback pairs.
#pragma once

#include <cstdint>
#include <string>

#include "zarvik/transport/socket.h"

namespace zarvik::relaysim {

// Binds address:port (0: any free port) with SO_REUSEADDR and listens.
// Returns the bound port, or 0 with the socket closed.
uint16_t OpenListener(transport::Socket& listener, const std::string& address, uint16_t port,
                      int backlog);

// Connects client to a fresh listener on 127.0.0.1 and accepts the other end
// into server: a connected pair for tests and benchmarks.  False when any
// step fails.
bool ConnectLoopbackPair(transport::Socket& client, transport::Socket& server);

}  // namespace zarvik::relaysim
