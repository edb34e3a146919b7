// What the input-blocked notice shows: the view darkened with the notice.
#pragma once

namespace zarvik::features {

class InputBlockedWindows {
 public:
  virtual ~InputBlockedWindows() = default;
  // The host blocks input: darkens the view and writes the notice into the
  // framebuffer; later updates overwrite it.  Any thread.
  virtual void ShowBlockedOverlay() {}
};

}  // namespace zarvik::features
