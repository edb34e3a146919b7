// The input-blocked notice on Qt: written into the session's picture.
#pragma once

#include "input_blocked/input_blocked_windows.h"

namespace zarvik::fb {
class Framebuffer;
}

namespace zarvik::ui {

class QtShell;

class QtInputBlockedWindows : public features::InputBlockedWindows {
 public:
  explicit QtInputBlockedWindows(QtShell& shell) : shell_(shell) {}
  void ShowBlockedOverlay() override;

 private:
  QtShell& shell_;
};

// Darkens the framebuffer and writes the input-blocked notice into it,
// centred, its top at half of viewHeight less 30 (under its lock).
void DrawBlockedNotice(fb::Framebuffer& framebuffer, int viewWidth, int viewHeight);

}  // namespace zarvik::ui
