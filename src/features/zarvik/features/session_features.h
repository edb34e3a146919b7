// The features of one session, joined to its connection: the handlers the
// control loop calls for feature messages, and the frame-window messages the
// features answer.  The holder of a session creates this right after the
// connection and, when the session ends, stops the connection's readers
// before destroying it (the readers call into it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "zarvik/features/remote_print.h"
#include "zarvik/platform/messages.h"
#include "zarvik/protocol/client_connection.h"

namespace zarvik::features {

class SessionFeatures {
 public:
  explicit SessionFeatures(protocol::ClientConnection& conn, int printPort = kPrintNotifyPort);
  ~SessionFeatures();
  SessionFeatures(const SessionFeatures&) = delete;
  SessionFeatures& operator=(const SessionFeatures&) = delete;

  // A message to the frame window that a feature answers (1037: a local
  // print job is ready).  Runs on the window thread; false when no feature
  // takes the message.
  bool HandleFrameMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

  // Command 1692: whether the virtual printer is installed, or offer its
  // installer.  printerExists looks a printer up by name.
  void CheckRemotePrinter(const std::function<bool(const std::string&)>& printerExists);

  RemotePrint& remotePrint() { return *print_; }

 private:
  // The control loop read the type byte of a message whose rest the feature
  // reads itself.
  void ReadFeatureMessage(uint8_t type);

  protocol::ClientConnection& conn_;
  // The frame window as it is when a message is posted (the listener starts
  // before the windows exist).
  std::unique_ptr<platform::MessageTarget> frame_;
  std::unique_ptr<RemotePrint> print_;
};

}  // namespace zarvik::features
