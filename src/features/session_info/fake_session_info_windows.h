// Copying the session's information for tests: remembers what was copied.
#pragma once

#include <string>
#include <vector>

#include "session_info/session_info_windows.h"

namespace zarvik::features {

class FakeSessionInfoWindows : public SessionInfoWindows {
 public:
  void Copied(const std::string& text) override { copied.push_back(text); }
  std::vector<std::string> copied;
};

}  // namespace zarvik::features
