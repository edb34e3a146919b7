// What every feature may use of the session's windows: notices, the frame as
// other programs address it, the frame's title and toolbar, and the desktop
// clipboard.  What a feature shows beyond that is its own window contract,
// in its own folder.  The defaults show nothing: a session without a window
// system (the headless viewer) runs on them.
#pragma once

#include <string>

#include "zarvik/features/local_clipboard.h"
#include "zarvik/platform/desktop_windows.h"

namespace zarvik::features {

class FeatureShell {
 public:
  virtual ~FeatureShell() = default;
  // The frame window as other programs on the desktop address it; 0 while
  // there is none (or no window system).  Any thread.
  virtual platform::NativeWindow NativeFrame() { return 0; }
  // A notice in a popup of its own (several may be open).  Any thread.
  virtual void ShowNotice(const std::string& text) { (void)text; }
  // The frame hidden, shown again, restored from minimised.  Window thread.
  virtual void HideFrame() {}
  virtual void ShowFrame() {}
  virtual void RestoreFrame() {}
  // The frame's title as it shows now (empty without a frame), and a new one.
  // Window thread.
  virtual std::string FrameTitle() { return {}; }
  virtual void SetFrameTitle(const std::string& title) { (void)title; }
  // A toolbar button shown or hidden, checked or not; nothing when it is not
  // on the toolbar.  Window thread.
  virtual void ShowToolbarButton(int id, bool shown) { (void)id, (void)shown; }
  virtual void CheckToolbarButton(int id, bool checked) { (void)id, (void)checked; }
  // The desktop clipboard; null where there is none.
  virtual LocalClipboard* Clipboard() { return nullptr; }
};

}  // namespace zarvik::features
