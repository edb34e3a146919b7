#include "zarvik/session/session_end.h"

#include "zarvik/common/format.h"
#include "zarvik/session/language.h"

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
    // The detail is what the failing part said, for the support desk: as it is.
    return detail.empty() ? Localized(head) + "." : Localized(head) + ": " + detail + ".";
  };
  switch (cause) {
    case EndCause::kTechnician:
      return Localized("The session was closed by the technician.");
    case EndCause::kOtherProgram:
      return Localized("The session was closed by another program.");
    case EndCause::kHostRequest:
      return Localized("The remote computer ended the session.");
    case EndCause::kCancelled:
      return Localized("The connection was cancelled.");
    case EndCause::kHostClosed:
      return Localized("The remote computer closed the connection.");
    case EndCause::kNetworkLost:
      return with("The network connection to the remote computer was lost");
    case EndCause::kHostNotAnswering:
      return Localized(
          "The remote computer stopped answering: it no longer takes what this viewer sends.");
    case EndCause::kUnreadableData:
      return with("The remote computer sent data this viewer cannot read");
    case EndCause::kHostNeverConnected:
      return with("The relay server answered, but the remote computer never connected");
    case EndCause::kPasswordRefused:
      if (code > 0)
        return StringPrintf(Localized(code == 1 ? "The password was refused. %d try is left."
                                                : "The password was refused. %d tries are left.")
                                .c_str(),
                            int(code));
      return Localized("The password was refused; no tries are left.");
    case EndCause::kRelayRefused:
      return StringPrintf(Localized("The relay server refused the session (code %d).").c_str(),
                          int(code));
    case EndCause::kRelayUnreachable:
      return with("The relay server could not be reached");
    case EndCause::kSetupFailed:
      return with("The connection could not be set up");
  }
  return Localized("The session ended.");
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
