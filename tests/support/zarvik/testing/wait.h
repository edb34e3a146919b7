// Polls a condition that another thread makes true.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zarvik::testing {

// True once done() holds; false when it still does not after the timeout.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zarvik::testing
