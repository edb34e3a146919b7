// A relay server for tests and demonstrations: the server's side of every
// relay message, as the viewer expects it, with switches for each answer and
// for the failures a real server (or a broken network) can produce.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zarvik/transport/blastsock.h"

namespace zarvik::relaysim {

// The points of the dialogue where a failure can be injected: the answer the
// server is about to send at that step.
enum class Step {
  kNone,
  kStartOk,         // 301
  kAuthenticate,    // 322/323
  kIncomingTest,    // 325/326
  kIncomingResult,  // 328/329
  kN2nServer,       // 330
  kConnectionType,  // 341...
};

// Parses "start-ok", "authenticate", "incoming-test", "incoming-result",
// "n2n-server", "connection-type"; nothing for other texts.
std::optional<Step> ParseStep(const std::string& text);

struct RelayConfig {
  // The connection-type code answered (341-348, or anything else).
  uint16_t connectionType = 341;
  std::string serverIp = "127.0.0.1";
  uint16_t serverPort = 0;
  std::string peerAddress1 = "10.1.1.1";
  std::string peerAddress2 = "10.2.2.2";
  uint32_t serverNum = 7;
  std::string n2nAddress = "127.0.0.1";
  // Answer 322 to the authentication.
  bool authenticateError = false;
  // Answer 322 to any other session ID than this one.
  std::optional<std::string> sessionId;
  // Ask for the incoming test (325) instead of skipping it (326).
  bool incomingTest = false;
  // Listen ports the server tries to reach during the test (bit 0 port 1,
  // bit 1 port 2), and the port_info it reports (default: those it reached).
  uint16_t reachPorts = 3;
  std::optional<uint16_t> reportPortInfo;
  // Answer with a wrong code, or close the connection, instead of the answer
  // of that step.
  Step wrongCodeAt = Step::kNone;
  Step closeAt = Step::kNone;
  // Stop answering at that step, keeping the connection open.
  Step stallAt = Step::kNone;
  // For 342: send ZMS_C_N2N_CONNECTION right after QMS_C_OK and do not tell
  // the host to connect.
  bool n2nConnection = false;
};

// What the server saw of one viewer.
struct Transcript {
  // Every message the viewer sent, decrypted, in order.
  std::vector<std::vector<uint8_t>> messages;
  bool keyed = false;
  std::string sessionId;
  uint16_t clientInfoCode = 0;
  std::string clientAddress;
  uint16_t portCheck = 0;
  uint32_t listenPort1 = 0;
  uint32_t listenPort2 = 0;
  uint16_t portInfo = 0;  // what was reported
  bool gotQmsOk = false;
  // Bytes that arrived after the dialogue's last expected message.
  size_t trailingBytes = 0;
  std::string viewerAddress;  // as the server saw the connection
  bool finished = false;
};

// Called once the connection type is out (and, for 342, QMS_C_OK is in), with
// the viewer's address as the server saw it.  The host side starts here.
using TypeSentHook = std::function<void(const RelayConfig&, const std::string& viewerAddress)>;

class RelayServer {
 public:
  explicit RelayServer(RelayConfig config, TypeSentHook onTypeSent = nullptr);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Listens on address:port (0 = any free port).
  bool Start(const std::string& address = "127.0.0.1", uint16_t port = 0);
  uint16_t port() const { return port_; }
  // Closes every connection and joins every thread.
  void Stop();

  // Waits until `count` sessions have ended.
  bool WaitFinished(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<Transcript> transcripts() const;
  size_t accepted() const;

 private:
  struct Connection;
  void AcceptLoop();
  void Serve(Connection& c);
  void Dialogue(Connection& c);

  RelayConfig config_;
  TypeSentHook onTypeSent_;
  transport::Socket listener_;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::list<std::unique_ptr<Connection>> connections_;
  bool stopping_ = false;
};

}  // namespace zarvik::relaysim
