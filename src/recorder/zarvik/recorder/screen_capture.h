// Grabs what the X server shows of one window: the window's area of the root
// window, through MIT-SHM when the server offers it, else GetImage.  Taking
// the root's pixels records what the technician sees there, whichever
// program draws it, and works for windows of any depth or visual.  With
// MIT-SHM and the DAMAGE extension, a grab of the same area as the one
// before fetches only what was drawn since: a session window mostly changes
// in small parts, and a whole 1920x1080 grab costs about a millisecond.
// On Xwayland the root holds no picture (the Wayland compositor shows each
// top-level window itself), so there the grab is of the window's own
// picture: what another window puts over it is not in it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarvik::recorder {

struct WindowArea {
  int x = 0, y = 0;  // top-left corner in root coordinates
  int width = 0, height = 0;
  bool operator==(const WindowArea&) const = default;
};

// A grabbed picture: 32-bit pixels, bytes B, G, R, unused (libav's BGR0).
// The pixels belong to the capture and stay valid until its next Grab.
struct Picture {
  const uint8_t* pixels = nullptr;
  int stride = 0;
  int width = 0, height = 0;
  // False when only the `changed` rectangles (in the picture's coordinates)
  // can differ from the capture's previous picture, of the same area.
  bool whole = true;
  std::vector<WindowArea> changed;
};

class ScreenCapture {
 public:
  // Connects to `display` ($DISPLAY when empty).  Null, with the reason in
  // *why, when there is no display or its pixels are not 32-bit BGR.
  static std::unique_ptr<ScreenCapture> Open(const std::string& display, std::string* why);
  virtual ~ScreenCapture() = default;

  virtual int screenWidth() const = 0;
  virtual int screenHeight() const = 0;
  virtual bool usesSharedMemory() const = 0;
  // Whether grabs fetch only what changed since the last one.
  virtual bool tracksChanges() const = 0;

  // Where the window is now, in root coordinates; nullopt once it is gone.
  virtual std::optional<WindowArea> Locate(uint32_t window) = 0;
  // The pixels of a rectangle of the root, which must lie on the screen (on
  // Xwayland, also within the window last located).
  // Returns the whole picture, or (same area as last time, changes tracked)
  // the previous one with what changed since brought up to date.
  virtual std::optional<Picture> Grab(const WindowArea& area) = 0;
};

// The part of `area` that lies on a screen of this size (possibly empty).
WindowArea ClipToScreen(const WindowArea& area, int screenWidth, int screenHeight);

}  // namespace zarvik::recorder
