// The shell of a session for tests: shows nothing, remembers what was asked.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zarvik/features/feature_shell.h"

namespace zarvik::features {

// Stands in for the session's windows by turning each request into plain state a test can read or
// preset. Notices may come from any thread and are kept under a lock; the other members are bare
// fields for the window thread.
class FakeShell : public FeatureShell {
 public:
  platform::NativeWindow NativeFrame() override { return nativeFrame; }
  void ShowNotice(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back(text);
  }
  void HideFrame() override { frameShown = false; }
  void ShowFrame() override { frameShown = true; }
  // Only counted: a frame hidden before stays hidden in frameShown.
  void RestoreFrame() override { frameRestores++; }
  std::string FrameTitle() override { return frameTitle; }
  void SetFrameTitle(const std::string& title) override { frameTitle = title; }
  void ShowToolbarButton(int id, bool shown) override { buttonShown[id] = shown; }
  void CheckToolbarButton(int id, bool checked) override { buttonChecked[id] = checked; }
  LocalClipboard* Clipboard() override { return &clipboard; }

  // A copy taken under the lock, so the caller can walk it while other threads add notices.
  std::vector<std::string> notices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
  }

  platform::NativeWindow nativeFrame = 0;
  bool frameShown = true;
  int frameRestores = 0;
  std::string frameTitle;
  // By button id, the last call wins; an id without an entry was never asked about, which differs
  // from false.
  std::map<int, bool> buttonShown, buttonChecked;
  FakeClipboard clipboard;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> notices_;
};

}  // namespace zarvik::features
