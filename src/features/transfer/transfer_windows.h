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
};

}  // namespace zarvik::features
