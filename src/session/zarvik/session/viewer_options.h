// The option set of a session.  The application holds the defaults; every
// session copies them when it is created and from then on uses its own copy.
#pragma once

#include <array>
#include <cstdint>

#include "zarvik/common/code_page.h"

namespace zarvik {

// What an option set needs from the session that holds it.
class ViewerOptionsOwner {
 public:
  virtual ~ViewerOptionsOwner() = default;
  // The pixel format and encodings must be negotiated again.
  virtual void RequestFormatChange() = 0;
};

class ViewerOptions {
 public:
  // Defaults, then the registry; a stored quality preset other than 3 is
  // applied at once, without notifying anybody.
  ViewerOptions();

  void LoadFromRegistry();
  // Reads "vTrackMouse" (fallback: defaultValue) and sets both shape-update
  // flags to its negation.
  void LoadTrackMouse(uint32_t defaultValue);
  void SaveToRegistry() const;
  void ApplyQualityPreset(bool notify);
  // Sets the encoding, colour and level fields of a preset (0..4) without
  // choosing it as qualityPreset or notifying anybody; false for other values.
  bool ApplyQualityLevel(int level);
  // Resets a non-positive scale to 1:1 (with a warning box) and reduces both
  // axes' fractions.
  void FixScale();
  // Copies everything except the per-machine and per-host fields (see .cpp).
  void copyFrom(const ViewerOptions& other);

  bool showToolbar = true;
  bool showToolbarSaved = true;
  int zoomMode = 100;
  bool fullScreen = false;
  // Full screen stretches each axis of the desktop to the monitor instead of
  // keeping its shape; "FullScreenStretch" in the registry.
  bool fullScreenStretch = false;
  // The notice on entering full screen is no longer shown;
  // "FullScreenNoticeOff" in the registry.
  bool fullScreenNoticeOff = false;
  int colourCount = -1;
  int preferredEncoding = 7;
  bool swapMouseButtons = false;
  bool emulate3Buttons = true;
  int emulate3Timeout = 100;
  int emulate3Fuzz = 4;
  bool shared = true;
  bool deiconifyOnBell = false;
  bool disableClipboard = false;
  int localCursorKind = 0;
  bool scaling = false;
  int scaleNumX = 100, scaleDenX = 100, scaleNumY = 100, scaleDenY = 100;
  bool useCompressLevel = true;
  int compressLevel = 5;
  bool enableJpeg = true;
  int jpegQuality = 5;
  bool requestShapeUpdates = false;
  bool ignoreShapeUpdates = false;
  bool autoScroll = false;
  int qualityPreset = 3;
  // The host's mode values from ServerInit and mode updates, echoed back to it.
  uint16_t serverModeA = 0;
  bool serverModeB = false;
  uint16_t serverModeC = 0;
  uint8_t remoteCursorMode = 0;
  bool driverMode = true;
  // Which encodings (index = encoding number 0..10) may be offered.
  std::array<bool, 11> useEncoding = {true, true, true, false, true, true,
                                      true, true, true, true,  true};
  int recordToAvi = 0;
  // Chat transcripts are written to the data folder's "Chat" folder.
  bool chatLog = true;
  // The ANSI code page of the host's texts (949, 1252, ...): by default the
  // one of the technician's locale; "HostCodePage" in the registry.
  int hostCodePage = DefaultHostCodePage();
  // The X keysym of the key that, held with a second key, gives the viewer's
  // own shortcuts instead of the host's keys: Right Ctrl by default;
  // "HostKey" in the registry.
  uint32_t hostKey = kDefaultHostKey;
  static constexpr uint32_t kDefaultHostKey = 0xFFE4;  // Control_R
  ViewerOptionsOwner* owner = nullptr;
};

}  // namespace zarvik
