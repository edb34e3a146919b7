// The desktop for the feature tests that talk to other programs (the
// console), installed as the desktop service while a test runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zarvik/platform/desktop_windows.h"

namespace zarvik::features::testing {

// The desktop as the viewer sees it: remembers what it was asked to do.
class FakeDesktop : public platform::DesktopWindows {
 public:
  struct Posted {
    platform::NativeWindow to;
    uint32_t message, w, l;
    bool operator==(const Posted&) const = default;
  };
  struct Block {
    platform::NativeWindow to, from;
    uint32_t id;
    std::vector<uint8_t> data;
  };
  std::optional<platform::DesktopWindow> FindByTitle(const std::string&) override {
    return std::nullopt;
  }
  std::optional<platform::DesktopWindow> FindByTitlePrefix(const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> Title(platform::NativeWindow) override { return std::nullopt; }
  bool SetTitle(platform::NativeWindow, const std::string&) override { return true; }
  bool PostClose(platform::NativeWindow) override { return true; }
  bool Minimize(platform::NativeWindow w) override {
    std::lock_guard<std::mutex> lock(mutex_);
    minimized_.push_back(w);
    return true;
  }
  bool Post(platform::NativeWindow to, uint32_t m, uint32_t w, uint32_t l) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posts_.push_back({to, m, w, l});
    return true;
  }
  std::optional<uint32_t> Send(platform::NativeWindow to, uint32_t m, uint32_t w, uint32_t l,
                               std::chrono::milliseconds) override {
    Post(to, m, w, l);
    return 0;
  }
  bool SendCopyData(platform::NativeWindow to, platform::NativeWindow from, uint32_t id,
                    const std::vector<uint8_t>& data, std::chrono::milliseconds) override {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back({to, from, id, data});
    return true;
  }
  std::vector<Posted> posts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_;
  }
  std::vector<Block> blocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
  }
  std::vector<platform::NativeWindow> minimized() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return minimized_;
  }
  bool WasPosted(const Posted& p) const {
    auto all = posts();
    return std::find(all.begin(), all.end(), p) != all.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Posted> posts_;
  std::vector<Block> blocks_;
  std::vector<platform::NativeWindow> minimized_;
};

class ScopedDesktop {
 public:
  explicit ScopedDesktop(platform::DesktopWindows* d) { platform::SetDesktopWindowsService(d); }
  ~ScopedDesktop() { platform::SetDesktopWindowsService(nullptr); }
};

}  // namespace zarvik::features::testing
