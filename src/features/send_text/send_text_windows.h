// What sending a text shows: the dialog that asks for the text.
#pragma once

#include <optional>
#include <string>

namespace zarvik::features {

class SendTextWindows {
 public:
  virtual ~SendTextWindows() = default;
  // Asks for a text for the host to open (window thread, modal); nullopt
  // when the technician cancels.  Without windows nothing is asked.
  virtual std::optional<std::string> AskLaunchText() { return std::nullopt; }
};

}  // namespace zarvik::features
