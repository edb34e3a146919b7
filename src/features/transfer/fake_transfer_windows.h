// The transfer's windows for tests: a view that files can be dropped on.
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

 private:
  std::mutex mutex_;
  std::function<void(const std::vector<std::string>&)> drop_;
};

}  // namespace zarvik::features
