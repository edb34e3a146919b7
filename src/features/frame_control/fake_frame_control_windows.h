// The frame control's windows for tests: count the restore overlays shown.
#pragma once

#include "frame_control/frame_control_windows.h"

namespace zarvik::features {

class FakeFrameControlWindows : public FrameControlWindows {
 public:
  void ShowRestoreOverlay() override { restoreOverlays++; }
  int restoreOverlays = 0;
};

}  // namespace zarvik::features
