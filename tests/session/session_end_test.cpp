#include "zarvik/session/session_end.h"

#include <gtest/gtest.h>

namespace zarvik {
namespace {

// What the technician is told, and whether: not when they asked for the end
// themselves, nor when a box of the failing step has told them already.
TEST(EndReasonTest, WordsAndWhetherTheTechnicianIsTold) {
  struct Case {
    EndReason reason;
    bool notify;
    const char* text;
  } cases[] = {
      {EndReason::Of(EndCause::kTechnician), false, "The session was closed by the technician."},
      {EndReason::Of(EndCause::kOtherProgram), false, "The session was closed by another program."},
      {EndReason::Of(EndCause::kHostRequest, "fail"), false,
       "The remote computer ended the session."},
      {EndReason::Of(EndCause::kCancelled), false, "The connection was cancelled."},
      {EndReason::Of(EndCause::kHostClosed), true, "The remote computer closed the connection."},
      {EndReason::Of(EndCause::kNetworkLost, "Connection reset by peer"), true,
       "The network connection to the remote computer was lost: Connection reset by peer."},
      {EndReason::Of(EndCause::kHostNotAnswering), true,
       "The remote computer stopped answering: it no longer takes what this viewer sends."},
      {EndReason::Of(EndCause::kUnreadableData, "on the control stream, message type 0"), true,
       "The remote computer sent data this viewer cannot read: on the control stream, message "
       "type 0."},
      {EndReason::Of(EndCause::kHostNeverConnected), true,
       "The relay server answered, but the remote computer never connected."},
      {EndReason::Of(EndCause::kPasswordRefused, {}, 2), true,
       "The password was refused. 2 tries are left."},
      {EndReason::Of(EndCause::kPasswordRefused, {}, 1), true,
       "The password was refused. 1 try is left."},
      {EndReason::Of(EndCause::kPasswordRefused, {}, 0), true,
       "The password was refused; no tries are left."},
      {EndReason::Of(EndCause::kRelayRefused, {}, 322), true,
       "The relay server refused the session (code 322)."},
      {EndReason::Of(EndCause::kRelayRefused, {}, 322).Told(), false,
       "The relay server refused the session (code 322)."},
      {EndReason::Of(EndCause::kSetupFailed, "Invalid protocol"), true,
       "The connection could not be set up: Invalid protocol."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.reason.Notify(), c.notify) << c.reason.Name();
    EXPECT_EQ(c.reason.Text(), c.text) << c.reason.Name();
  }
}

}  // namespace
}  // namespace zarvik
