// The Qt windows of the session features, as one list.
#pragma once

#include "zarvik/features/window_contracts.h"

namespace zarvik::ui {

class QtShell;

// Provides every feature's Qt window contract to a session's contracts.
void AddWindowContracts(features::WindowContracts& contracts, QtShell& shell);

}  // namespace zarvik::ui
