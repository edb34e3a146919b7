// The session strip for tests: remembers every change, from any thread.
#pragma once

#include <mutex>
#include <vector>

#include "zarvik/features/session_strip.h"

namespace zarvik::features {

class FakeSessionStrip : public SessionStrip {
 public:
  struct Change {
    State state;
    bool on;
    std::string text;
    std::optional<std::chrono::seconds> running;
    bool operator==(const Change&) const = default;
  };
  void Set(State state, bool on, const std::string& text,
           std::optional<std::chrono::seconds> running) override {
    std::lock_guard<std::mutex> lock(mutex_);
    changes_.push_back({state, on, text, running});
  }
  // The changes of one state, in order.
  std::vector<Change> Of(State state) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Change> out;
    for (const Change& c : changes_)
      if (c.state == state) out.push_back(c);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Change> changes_;
};

}  // namespace zarvik::features
