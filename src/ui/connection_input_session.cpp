/*
 * Lets the input code reach the session without knowing the client connection: sending, cursor
 * moves, state, options and the frame are all passed to the connection at the moment of the call.
 * ControlOff reads a flag held here instead, and LastSocketError asks the transport layer.
 */
#include "zarvik/ui/connection_input_session.h"

#include "zarvik/transport/socket_error.h"

namespace zarvik::ui {

void ConnectionInputSession::SendKeyEvent(bool down, uint8_t capsIndicator, uint32_t keysym) {
  connection_.SendKeyEvent(down, capsIndicator, keysym);
}

void ConnectionInputSession::SendPointerEvent(uint8_t buttonMask, int x, int y) {
  connection_.SendPointerEvent(buttonMask, x, y);
}

void ConnectionInputSession::SendControl(const std::vector<uint8_t>& message) {
  connection_.SendControl(message);
}

void ConnectionInputSession::MoveDrawnCursor(int x, int y) {
  connection_.updates().MoveDrawnCursor(x, y);
}

bool ConnectionInputSession::Running() const { return connection_.state().running(); }
bool ConnectionInputSession::SessionRestore() const { return connection_.state().sessionRestore(); }
bool ConnectionInputSession::InputBlocked() const { return connection_.state().inputBlocked(); }
// An atomic read, so no lock is needed when another thread changes the flag.
bool ConnectionInputSession::ControlOff() const { return controlOff_.load(); }
uint8_t ConnectionInputSession::ServerCaps() const { return connection_.host().caps; }

// A reference to the live options, not a snapshot.
const ViewerOptions& ConnectionInputSession::Options() const { return connection_.options(); }

platform::MessageTarget* ConnectionInputSession::Frame() { return connection_.ui().FrameWindow(); }

int ConnectionInputSession::LastSocketError() const { return transport::GetLastSocketError(); }

}  // namespace zarvik::ui
