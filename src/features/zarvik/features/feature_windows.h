// The windows features show besides the frame and the view: dialogs, notice
// popups, overlays, and the frame as other programs see it.  The Qt windows
// implement it; HeadlessFeatureWindows remembers what was asked, for tests
// and the headless viewer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zarvik/features/local_clipboard.h"
#include "zarvik/platform/desktop_windows.h"
#include "zarvik/session/technician_blocks.h"

namespace zarvik::features {

// The technician picker's dialog, as the picker sees it (window thread).
class PickerDialog {
 public:
  virtual ~PickerDialog() = default;
  virtual void SetRows(const std::vector<Technician>& rows) = 0;
  virtual void SetEditText(const std::string& id) = 0;
  virtual void Raise() = 0;
  // Ends the dialog (the picker confirmed).
  virtual void End() = 0;
};

// What the dialog tells the picker (window thread).
class PickerDialogEvents {
 public:
  virtual ~PickerDialogEvents() = default;
  virtual void DialogOpened(PickerDialog& dialog) = 0;
  virtual void RefreshRequested() = 0;
  virtual void RowSelected(const std::string& id) = 0;
  // A double click on a row, or the confirm button with the edit box's text.
  virtual void RowActivated(const std::string& id) = 0;
  virtual void ConfirmRequested(const std::string& editText) = 0;
  virtual void DialogClosed() = 0;
};

// The connection information dialog, as the feature sees it (window thread).
struct ConnectionFacts {
  std::string kind, desktopName, peerAddress1, peerAddress2, size;
};
class InfoDialog {
 public:
  virtual ~InfoDialog() = default;
  virtual void SetFacts(const ConnectionFacts& facts) = 0;
  // The host's seven facts, in their places; missing ones empty.
  virtual void SetHostFacts(const std::vector<std::string>& facts) = 0;
  virtual void SetTraffic(const std::string& received, const std::string& sent) = 0;
  virtual void Raise() = 0;
  // Closes the dialog (the session is ending).
  virtual void End() = 0;
};
class InfoDialogEvents {
 public:
  virtual ~InfoDialogEvents() = default;
  virtual void InfoOpened(InfoDialog& dialog) = 0;
  // Once a second while the dialog is open.
  virtual void InfoTick() = 0;
  virtual void InfoClosed() = 0;
};

class FeatureWindows {
 public:
  virtual ~FeatureWindows() = default;
  // Opens the technician picker's dialog; window thread.  The dialog reports
  // to `events` until DialogClosed.
  virtual void OpenTechnicianPicker(PickerDialogEvents& events) = 0;
  // The session is being restored: the view darkened, the restore text over
  // it, until the session window closes.  Window thread.
  virtual void ShowRestoreOverlay() = 0;

  // ---- Connection information, text dialog, screen capture.
  // Opens the information dialog (window thread); it reports to `events`
  // until InfoClosed.
  virtual void OpenConnectionInfo(InfoDialogEvents& events) { (void)events; }
  // Asks for a text for the host to open (window thread, modal); nullopt
  // when the technician cancels.
  virtual std::optional<std::string> AskLaunchText() { return std::nullopt; }
  // Writes w x h pixels (0xXXRRGGBB, top byte ignored, rows top down) as image type
  // 0 BMP, 1 JPEG (quality 0-100), 2 PNG or 3 GIF; false when nothing was
  // written.  Any thread.
  virtual bool SaveBitmapAs(const std::vector<uint32_t>& pixels, int w, int h,
                            const std::string& path, int type, int quality) {
    (void)pixels, (void)w, (void)h, (void)path, (void)type, (void)quality;
    return false;
  }
  // ---- The input-blocked overlay.
  // The host blocks input: darkens the view and writes the notice into the
  // framebuffer; later updates overwrite it.  Any thread.
  virtual void ShowBlockedOverlay() {}
};

// Shows nothing; remembers what was asked.
class HeadlessFeatureWindows : public FeatureWindows {
 public:
  void OpenTechnicianPicker(PickerDialogEvents& events) override {
    pickerOpened++;
    picker = &events;
  }
  void ShowRestoreOverlay() override { restoreOverlays++; }

  void ShowBlockedOverlay() override {
    std::lock_guard<std::mutex> lock(mutex_);
    blockedOverlays_++;
  }
  int blockedOverlays() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blockedOverlays_;
  }

  PickerDialogEvents* picker = nullptr;
  int pickerOpened = 0;
  int restoreOverlays = 0;

 private:
  mutable std::mutex mutex_;
  int blockedOverlays_ = 0;
};

}  // namespace zarvik::features
