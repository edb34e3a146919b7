// The input-blocked notice for tests: counts how often it was shown.
#pragma once

#include <mutex>

#include "input_blocked/input_blocked_windows.h"

namespace zarvik::features {

class FakeInputBlockedWindows : public InputBlockedWindows {
 public:
  // The control thread shows it; the test reads the count.
  void ShowBlockedOverlay() override {
    std::lock_guard<std::mutex> lock(mutex_);
    overlays_++;
  }
  int overlays() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return overlays_;
  }

 private:
  mutable std::mutex mutex_;
  int overlays_ = 0;
};

}  // namespace zarvik::features
