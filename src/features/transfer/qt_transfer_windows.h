// The transfer's windows on Qt.
#pragma once

#include <QPointer>
#include <QProgressDialog>

#include "transfer/transfer_windows.h"

namespace zarvik::ui {

class QtShell;

class QtTransferWindows : public features::TransferWindows {
 public:
  explicit QtTransferWindows(QtShell& shell) : shell_(shell) {}
  void AcceptDrops(std::function<void(const std::vector<std::string>&)> drop) override;
  void ShowListing(std::function<void()> cancel) override;
  void ListingProgress(int entries) override;
  void ListingEnded() override;
  // GUI thread; null while nothing is being collected.
  QProgressDialog* listingWindow() const { return listing_; }

 private:
  QtShell& shell_;
  QPointer<QProgressDialog> listing_;  // GUI thread
};

}  // namespace zarvik::ui
