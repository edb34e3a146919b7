// The two listen ports the viewer offers the relay server for its incoming
// test, and the firewall exceptions that let the test through.
#pragma once

#include <cstdint>
#include <string>

#include "zarvik/establishment/establishment_context.h"

namespace zarvik::establishment {

// Picks listen ports 1 and 2 from ctx.listenCandidates, registers the firewall
// exceptions, and returns port_check (also kept in ctx.portCheck).
uint32_t ListenPortScan(EstablishmentContext& ctx, const std::string& localAddress);

// Whether `candidate` is free on localAddress: nothing accepts a connection
// there within a second, and the port can be bound.  Counts a success in
// counter.
bool CheckListenPort(const std::string& localAddress, uint32_t& counter, int candidate);

// open = 1: when the firewall is on, allow exceptions (remembering that they
// were disallowed) and register the program and both listen ports.
// open = 0: disallow exceptions again if this session allowed them.
void FirewallSetup(EstablishmentContext& ctx, int open);

}  // namespace zarvik::establishment
