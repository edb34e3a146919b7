// How a session ends, and who is told.  Every part of a session that meets a
// failure (the reader loops, the stream writers, the connection sequence, a
// feature) reports it to the session's one owner with an EndReason; the first
// report ends the session, later ones are only logged.  The technician is
// told the reason in plain words unless they asked for the end themselves
// (their own close, another program's close request) or a session restore is
// under way.
#pragma once

#include <string>

namespace zarvik {

enum class EndCause {
  kTechnician,          // the technician closed the session
  kOtherProgram,        // another program asked the frame to close (1224)
  kHostRequest,         // the host's own result message ended it
  kCancelled,           // the technician cancelled the connection set-up
  kHostClosed,          // the host closed the connection
  kNetworkLost,         // the connection failed (detail: the system's text)
  kHostNotAnswering,    // the host stopped taking what the viewer sends
  kUnreadableData,      // the host sent data this viewer cannot read (detail: what)
  kHostNeverConnected,  // the relay answered but the host never connected
  kPasswordRefused,     // the password was refused (code: tries left)
  kRelayRefused,        // the relay refused the session (code: its code)
  kRelayUnreachable,    // the relay could not be reached
  kSetupFailed,         // any other failure of the connection set-up (detail: what)
};

struct EndReason {
  EndCause cause = EndCause::kTechnician;
  std::string detail;
  int code = 0;
  // The technician has been told already (a message box of the step that
  // failed): no notice again.
  bool told = false;

  static EndReason Of(EndCause cause, std::string detail = {}, int code = 0) {
    return EndReason{cause, std::move(detail), code, false};
  }
  EndReason Told() const {
    EndReason r = *this;
    r.told = true;
    return r;
  }
  // Whether the technician is told: not when they asked for the end.
  bool Notify() const;
  // The reason in plain words, one or two sentences, for the notice, the
  // trace and the console.
  std::string Text() const;
  // A short name for logs and tests ("host-closed" ...).
  const char* Name() const;
};

// What a session's parts report to its owner.  Any thread; never blocks.
class SessionLifecycle {
 public:
  virtual ~SessionLifecycle() = default;
  // A part of the session failed: the first report ends the session.
  virtual void ReportEnd(const EndReason& reason) = 0;
};

}  // namespace zarvik
