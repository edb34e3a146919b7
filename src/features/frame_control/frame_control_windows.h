// What the frame's control by other programs shows beyond the shell: the
// view of a session being restored.
#pragma once

namespace zarvik::features {

class FrameControlWindows {
 public:
  virtual ~FrameControlWindows() = default;
  // The session is being restored: the view darkened, the restore text over
  // it, until the session window closes.  Window thread.
  virtual void ShowRestoreOverlay() {}
};

}  // namespace zarvik::features
