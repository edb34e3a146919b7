// The text dialog for tests: answers what the test set.
#pragma once

#include "send_text/send_text_windows.h"

namespace zarvik::features {

class FakeSendTextWindows : public SendTextWindows {
 public:
  std::optional<std::string> AskLaunchText() override { return answer; }
  std::optional<std::string> answer;
};

}  // namespace zarvik::features
