// What the session lends to its set-up (relay dialogue, peer connection,
// listen-port scan) and what the set-up leaves in it.  The session object owns
// one and keeps it for its whole life: the fields are read later by the window
// title, the information dialog, the relaunch and the firewall restore.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zarvik/establishment/incoming_listener.h"
#include "zarvik/establishment/relay_channel.h"
#include "zarvik/platform/desktop_windows.h"
#include "zarvik/platform/messages.h"
#include "zarvik/platform/registry.h"
#include "zarvik/session/command_line.h"
#include "zarvik/session/session_end.h"
#include "zarvik/session/viewer_options.h"
#include "zarvik/transport/blastsock.h"
#include "zarvik/transport/proxy_discovery.h"
#include "zarvik/transport/rsa_key_pair.h"

namespace zarvik::establishment {

// The parts of the connecting dialog and the failure dialog the set-up drives.
class EstablishmentUi {
 public:
  virtual ~EstablishmentUi() = default;
  // The progress bar, 0-100.
  virtual void SetProgress(int percent) = 0;
  // The status line.
  virtual void SetStatus(const std::string& text) = 0;
  // The forward-server failure dialog (1160), modal.  False when it cannot be
  // shown at all.
  virtual bool ShowConnectFailDialog() = 0;
};

// No dialog: progress goes nowhere and the failure dialog cannot be shown.
class NullEstablishmentUi : public EstablishmentUi {
 public:
  void SetProgress(int) override {}
  void SetStatus(const std::string&) override {}
  bool ShowConnectFailDialog() override { return false; }
};

// A word of a command line as SplitCommandLine reads it back: quoted when it
// is empty or holds blanks.
std::string QuoteArgument(const std::string& word);

struct EstablishmentContext {
  EstablishmentContext(transport::blastsock& socket1, transport::blastsock& socket2,
                       RelayChannel& relay, const transport::RsaKeyPair& keyPair,
                       platform::EntryLoop& loop);
  // The sockets and the relay channel it was lent outlive it.
  ~EstablishmentContext();
  EstablishmentContext(const EstablishmentContext&) = delete;
  EstablishmentContext& operator=(const EstablishmentContext&) = delete;

  // ---- Lent by the session.
  transport::blastsock& socket1;  // control stream
  transport::blastsock& socket2;  // update stream
  RelayChannel& relay;
  const transport::RsaKeyPair& keyPair;
  // Why the set-up gave up, when a step knows (the relay's code ...).
  std::optional<EndReason> failure;
  platform::EntryLoop& loop;  // receives the quit message
  // The program's argument vector (argv[0] the program).
  std::vector<std::string> argv;
  // Receives the settings the command line implies; null: none kept.
  ViewerOptions* options = nullptr;
  EstablishmentUi* ui = nullptr;  // null: no dialog
  // The other programs' windows: the web launcher (the session ID may be in
  // its title) and the technician console.  Null: the desktop's.
  platform::DesktopWindows* windows = nullptr;
  platform::Registry* registry = nullptr;  // null: Registry::Get()
  // Starts a command line without waiting (the relaunch, the transfer
  // program) and tells whether it could; platform::StartProcess unless
  // replaced.
  std::function<bool(const std::string&)> startProcess;
  // Waits between connection attempts; a real sleep unless replaced.
  std::function<void(int milliseconds)> sleep;
  // The relay ports used when no manual port is set.
  std::vector<int> defaultRelayPorts{443, 80};
  // The ports offered for the incoming test, in order of preference.
  std::vector<int> listenCandidates{80, 443, 1500, 2500, 3500, 4500, 5500};
  // A relay server that stops answering in the middle of the dialogue ends
  // it after this long (the server's own incoming test takes a few connect
  // timeouts at most).  The last read, the connection type, has no limit:
  // the relay answers it only once the host has come, which may take any
  // time; only the technician's cancel or the relay's close ends that wait.
  int relayReceiveTimeoutSeconds = 60;
  // The program registered with the firewall; empty: this executable.
  std::string programPath;
  // The auto-configuration script's answer, asked once for the relay and
  // both peer sockets (they share it from construction on).
  transport::ProxyScriptAnswers proxyScriptAnswers;

  // ---- Left by the relay dialogue.
  SessionCommandLine commandLine;
  std::string sessionId;
  // The ID read from the web launcher's title (kept for the relaunch).
  std::string launcherId;
  std::optional<platform::NativeWindow> consoleWindow;
  bool clipboardFileListEnabled = false;
  std::string relayAddress;
  int connectionType = 0;  // 341, 342, 343 or 0 when none was given
  std::string serverIp;    // at most 15 characters
  uint16_t serverPort = 0;
  std::string peerAddress1;
  std::string peerAddress2;
  uint32_t serverNum = 0;
  std::string n2nAddress;  // the forward server named by QMS_C_N2N_SERVER
  // The address the host's connection came from when it connected to us
  // (QMS_C_STOC); empty otherwise.
  std::string acceptedPeer;

  // ---- Left by the listen-port scan.
  uint32_t listenPort1 = 0;
  uint32_t listenPort2 = 0;
  uint32_t portCheck = 0;
  bool firewallTouched = false;
  bool exceptionsWereDisallowed = false;
  // The incoming test's two listeners, ports 1 and 2.
  std::array<IncomingListener, 2> incoming;

  // Any thread: the technician gives up the set-up.  A relay read in
  // progress is woken (the connection is shut down, not closed, so the
  // waiting thread still owns the descriptor) and the dialogue ends without
  // a message box.  Never waits.
  void Cancel();
  bool cancelled() const { return cancelled_.load(); }

  // Helpers for the operations.
  EstablishmentUi& Ui();
  platform::DesktopWindows& Windows();
  platform::Registry& Store();
  bool StartProcess(const std::string& commandLine);
  void Sleep(int milliseconds);
  // The program's own arguments after argv[0], joined as a command line.
  std::string OwnArguments() const;

 private:
  NullEstablishmentUi nullUi_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace zarvik::establishment
