// The session's frame window as it is when a message is posted: features and
// their helper threads may start before the windows exist and outlive them.
#pragma once

#include "zarvik/platform/messages.h"
#include "zarvik/protocol/session_ui.h"

namespace zarvik::features {

// Forwards to the frame window of the moment; drops messages while there is none.
class CurrentFrame : public platform::MessageTarget {
 public:
  explicit CurrentFrame(protocol::SessionUi& ui) : ui_(ui) {}
  bool Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    auto* frame = ui_.FrameWindow();
    return frame && frame->Post(message, wParam, lParam);
  }
  intptr_t Send(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    auto* frame = ui_.FrameWindow();
    return frame ? frame->Send(message, wParam, lParam) : 0;
  }
  bool SetTimer(uintptr_t id, unsigned ms) override {
    auto* frame = ui_.FrameWindow();
    return frame && frame->SetTimer(id, ms);
  }
  bool KillTimer(uintptr_t id) override {
    auto* frame = ui_.FrameWindow();
    return frame && frame->KillTimer(id);
  }

 private:
  protocol::SessionUi& ui_;
};

}  // namespace zarvik::features
