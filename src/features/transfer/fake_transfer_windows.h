// The transfer's windows for tests: a view that files can be dropped on and
// the collecting window's calls.
#pragma once

#include <mutex>
#include <utility>

#include "transfer/transfer_windows.h"

namespace zarvik::features {

class FakeTransferWindows : public TransferWindows {
 public:
  void AcceptDrops(std::function<void(const std::vector<std::string>&)> drop) override {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_ = std::move(drop);
  }
  // Drops paths on the view as the window system would; false when the view
  // does not accept drops.
  bool Drop(const std::vector<std::string>& paths) {
    std::function<void(const std::vector<std::string>&)> drop;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      drop = drop_;
    }
    if (!drop) return false;
    drop(paths);
    return true;
  }

  void ShowListing(std::function<void()> cancel) override {
    std::lock_guard<std::mutex> lock(mutex_);
    cancel_ = std::move(cancel);
    listing_ = true;
  }
  void ListingProgress(int entries) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.push_back(entries);
  }
  void ListingEnded() override {
    std::lock_guard<std::mutex> lock(mutex_);
    listing_ = false;
  }
  // The technician presses the collecting window's Cancel.
  void CancelListing() {
    std::function<void()> cancel;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancel = cancel_;
    }
    if (cancel) cancel();
  }
  bool listing() {
    std::lock_guard<std::mutex> lock(mutex_);
    return listing_;
  }
  std::vector<int> progress() {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
  }

 private:
  std::mutex mutex_;
  std::function<void(const std::vector<std::string>&)> drop_;
  std::function<void()> cancel_;
  bool listing_ = false;
  std::vector<int> progress_;
};

}  // namespace zarvik::features
