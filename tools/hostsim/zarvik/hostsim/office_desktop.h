// A desktop that looks like a real one, for the demo and for tests that want
// text and edges rather than gradients: a wallpaper, a task bar with a clock,
// a text editor in which a line is being typed, a file list and a picture.
// It is drawn by plain code (a built-in 5 x 7 pixel font), so the host needs
// no graphics library, and it is the same on every run for a frame number.
//
// A frame is half a second of the desktop's life: one character is typed
// per frame, the caret blinks once typing pauses, and the clock (which starts
// at 09:41:00 on frame 0) ticks every second frame.  Between two frames only
// MovingAreas change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarvik/encoders/encoder.h"
#include "zarvik/framebuffer/framebuffer.h"

namespace zarvik::hostsim {

class OfficeDesktop {
 public:
  // Frames in one typing round: the line is typed, the caret blinks for a
  // while, and the line starts again empty.
  static constexpr uint64_t kTypingRound = 64;

  static enc::Image Draw(int w, int h, uint64_t frame);
  // Where the desktop of this size changes from one frame to another: the
  // clock and the editor's typing line (clipped to the screen; a rectangle
  // that falls outside it is left out).
  static std::vector<fb::Rect> MovingAreas(int w, int h);
  // The clock's text on frame n, "HH:MM:SS".
  static std::string ClockText(uint64_t frame);
};

}  // namespace zarvik::hostsim
