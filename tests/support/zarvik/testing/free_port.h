// A loopback port nothing is bound to at the moment of asking.
#pragma once

#include <sys/socket.h>

namespace zarvik::testing {

int FreeLoopbackPort(int type = SOCK_STREAM);

}  // namespace zarvik::testing
