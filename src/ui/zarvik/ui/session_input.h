// The view's ViewInput: keys and focus go to KeyInput, mouse messages and the
// emulation timer to PointerInput.  One per session, owned with the windows.
#pragma once

#include "zarvik/ui/input_session.h"
#include "zarvik/ui/key_input.h"
#include "zarvik/ui/pointer_input.h"
#include "zarvik/ui/view_input.h"

namespace zarvik::ui {

class SessionInput : public ViewInput {
 public:
  SessionInput(InputSession& session, InputView& view);

  void Key(const KeyStroke& key) override;
  void FocusIn() override;
  void FocusOut() override;
  void ButtonDown(MouseButton button, int x, int y, KeyFlags flags) override;
  void ButtonUp(MouseButton button, int x, int y, KeyFlags flags) override;
  void Move(int x, int y, KeyFlags flags) override;
  void Wheel(int delta, int x, int y, KeyFlags flags) override;
  bool Timer(uintptr_t id) override;

  // For the frame's commands (1616, 1617, 1634-1636, 1691, monitors).
  KeyInput& keys() { return keys_; }
  PointerInput& pointer() { return pointer_; }

 private:
  PointerInput pointer_;
  KeyInput keys_;
};

}  // namespace zarvik::ui
