// What copying the session's information shows: word that it was copied.
#pragma once

#include <string>

namespace zarvik::features {

class SessionInfoWindows {
 public:
  virtual ~SessionInfoWindows() = default;
  // The text is on the clipboard now (window thread).  Without windows
  // nothing shows.
  virtual void Copied(const std::string& text) { (void)text; }
};

}  // namespace zarvik::features
