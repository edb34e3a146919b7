// A session without windows, for running the viewer where no window system
// is wanted (servers, scripted checks) and until the windows take over: the
// password is asked on the terminal, and a close request from the session's
// readers ends the session on the entry thread.
#pragma once

#include <memory>

#include "zarvik/session/session.h"

namespace zarvik::features {

std::unique_ptr<Session> MakeHeadlessSession(SessionOwner& app);

}  // namespace zarvik::features
