// What the transfer shows: the view taking dropped files.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zarvik::features {

class TransferWindows {
 public:
  virtual ~TransferWindows() = default;
  // Lets the view take dropped files: the local paths go to drop (window
  // thread).  An empty function stops it.  Any thread.
  virtual void AcceptDrops(std::function<void(const std::vector<std::string>&)> drop) {
    (void)drop;
  }
  // The files of a drop or of the clipboard are being collected: a window
  // with the count so far and a Cancel that calls cancel (any thread), for
  // a collecting that takes long enough to be noticed.  Any thread.
  virtual void ShowListing(std::function<void()> cancel) { (void)cancel; }
  virtual void ListingProgress(int entries) { (void)entries; }
  virtual void ListingEnded() {}
};

}  // namespace zarvik::features
