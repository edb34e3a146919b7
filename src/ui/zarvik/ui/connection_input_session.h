// InputSession over a ClientConnection: key and pointer events go out on the
// update stream, selections and traces on the control stream, the flags are
// the session's own.  Input control (controlOff, toolbar button 1655) is kept
// here, as the frame toggles it.
#pragma once

#include <atomic>

#include "zarvik/protocol/client_connection.h"
#include "zarvik/ui/input_session.h"

namespace zarvik::ui {

class ConnectionInputSession : public InputSession {
 public:
  ConnectionInputSession(protocol::ClientConnection& connection, bool controlOff)
      : connection_(connection), controlOff_(controlOff) {}

  void SetControlOff(bool off) { controlOff_ = off; }

  void SendKeyEvent(bool down, uint8_t capsIndicator, uint32_t keysym) override;
  void SendPointerEvent(uint8_t buttonMask, int x, int y) override;
  void SendControl(const std::vector<uint8_t>& message) override;
  void MoveDrawnCursor(int x, int y) override;
  bool Running() const override;
  bool SessionRestore() const override;
  bool InputBlocked() const override;
  bool ControlOff() const override;
  uint8_t ServerCaps() const override;
  const ViewerOptions& Options() const override;
  platform::MessageTarget* Frame() override;
  int LastSocketError() const override;

 private:
  protocol::ClientConnection& connection_;
  std::atomic<bool> controlOff_;
};

}  // namespace zarvik::ui
