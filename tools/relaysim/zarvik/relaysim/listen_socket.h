// Opens the listening socket every simulated server starts with.
#pragma once

#include <cstdint>
#include <string>

#include "zarvik/transport/socket.h"

namespace zarvik::relaysim {

// Binds address:port (0: any free port) with SO_REUSEADDR and listens.
// Returns the bound port, or 0 with the socket closed.
uint16_t OpenListener(transport::Socket& listener, const std::string& address, uint16_t port,
                      int backlog);

}  // namespace zarvik::relaysim
