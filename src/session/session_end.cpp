#include "zarvik/session/session_end.h"

namespace zarvik {

bool EndReason::Notify() const {
  if (told) return false;
  switch (cause) {
    case EndCause::kTechnician:
    case EndCause::kOtherProgram:
    case EndCause::kCancelled:
    case EndCause::kHostRequest:
      return false;
    default:
      return true;
  }
}

std::string EndReason::Text() const {
  auto with = [this](const std::string& head) {
    return detail.empty() ? head + "." : head + ": " + detail + ".";
  };
  switch (cause) {
    case EndCause::kTechnician:
      return "The session was closed by the technician.";
    case EndCause::kOtherProgram:
      return "The session was closed by another program.";
    case EndCause::kHostRequest:
      return "The remote computer ended the session.";
    case EndCause::kCancelled:
      return "The connection was cancelled.";
    case EndCause::kHostClosed:
      return "The remote computer closed the connection.";
    case EndCause::kNetworkLost:
      return with("The network connection to the remote computer was lost");
    case EndCause::kHostNotAnswering:
      return "The remote computer stopped answering: it no longer takes what this viewer sends.";
    case EndCause::kUnreadableData:
      return with("The remote computer sent data this viewer cannot read");
    case EndCause::kHostNeverConnected:
      return with("The relay server answered, but the remote computer never connected");
    case EndCause::kPasswordRefused:
      if (code > 0)
        return "The password was refused. " + std::to_string(code) +
               (code == 1 ? " try is left." : " tries are left.");
      return "The password was refused; no tries are left.";
    case EndCause::kRelayRefused:
      return "The relay server refused the session (code " + std::to_string(code) + ").";
    case EndCause::kRelayUnreachable:
      return with("The relay server could not be reached");
    case EndCause::kSetupFailed:
      return with("The connection could not be set up");
  }
  return "The session ended.";
}

const char* EndReason::Name() const {
  switch (cause) {
    case EndCause::kTechnician:
      return "technician";
    case EndCause::kOtherProgram:
      return "other-program";
    case EndCause::kHostRequest:
      return "host-request";
    case EndCause::kCancelled:
      return "cancelled";
    case EndCause::kHostClosed:
      return "host-closed";
    case EndCause::kNetworkLost:
      return "network-lost";
    case EndCause::kHostNotAnswering:
      return "host-not-answering";
    case EndCause::kUnreadableData:
      return "unreadable-data";
    case EndCause::kHostNeverConnected:
      return "host-never-connected";
    case EndCause::kPasswordRefused:
      return "password-refused";
    case EndCause::kRelayRefused:
      return "relay-refused";
    case EndCause::kRelayUnreachable:
      return "relay-unreachable";
    case EndCause::kSetupFailed:
      return "setup-failed";
  }
  return "unknown";
}

}  // namespace zarvik
