// The transfer's windows on Qt.
#pragma once

#include "transfer/transfer_windows.h"

namespace zarvik::ui {

class QtShell;

class QtTransferWindows : public features::TransferWindows {
 public:
  explicit QtTransferWindows(QtShell& shell) : shell_(shell) {}
  void AcceptDrops(std::function<void(const std::vector<std::string>&)> drop) override;

 private:
  QtShell& shell_;
};

}  // namespace zarvik::ui
