// What the options show: their dialog (4352), and what the dialog asks of
// and tells the options.
#pragma once

#include <cstdint>

namespace zarvik::features {

// The values the options page (4355) edits.
struct OptionValues {
  bool autoScroll = false;
  int qualityPreset = 3;           // 0..4
  bool qualityEnabled = true;      // the host knows the presets (minor version 8 and up)
  bool modeA = false;              // 1142: the host's first mode value is 1
  bool modeAEnabled = true;        // not when that value is 2
  bool modeB = false;              // 1143
  int modeC = 0;                   // 1144, at most 50000
  bool runScreenClient = false;    // 1152
  bool remoteCursor = false;       // 1156
  bool trackPointer = false;       // 1158
  bool driverMode = true;          // 1157
  bool chatTranscript = false;     // 1159
  bool optionFlag = false;         // 1165
  int recordToAvi = 0;             // 1166 -> 1, 1167 -> 0
  int hostCodePage = 1252;         // "hostCodePage": the host's ANSI code page
  uint32_t hostKey = 0xFFE4;       // "hostKey": X keysym of the viewer's own shortcuts' key
  bool fullScreenStretch = false;  // "fullScreenStretch": full screen ignores the shape
  bool operator==(const OptionValues&) const = default;
};

// What the options dialog (4352) asks of and tells its feature (window thread).
class OptionsEvents {
 public:
  virtual ~OptionsEvents() = default;
  virtual OptionValues CurrentOptions() = 0;
  // The defaults button: shown holds what the page shows now.
  virtual OptionValues DefaultOptions(const OptionValues& shown) = 0;
  virtual void AcceptOptions(const OptionValues& values) = 0;
  // Button 1025: the chat transcripts' folder.
  virtual void OpenChatFolder() = 0;
  virtual void OptionsClosed() = 0;
};

// Window thread.  Without windows the dialog closes as it opens.
class OptionsWindows {
 public:
  virtual ~OptionsWindows() = default;
  // Opens the dialog; it reports to `events` until OptionsClosed.
  virtual void OpenOptions(OptionsEvents& events) { events.OptionsClosed(); }
  virtual void RaiseOptions() {}
  // The options are going: their dialog closes without telling them.
  virtual void ForgetOptions() {}
};

}  // namespace zarvik::features
