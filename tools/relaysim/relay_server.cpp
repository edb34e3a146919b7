#include "zarvik/relaysim/relay_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "zarvik/common/byte_order.h"
#include "zarvik/establishment/relay_messages.h"
#include "zarvik/relaysim/listen_socket.h"

namespace zarvik::relaysim {

using namespace zarvik::establishment;

namespace {

// An answer code the viewer does not expect at any step.
constexpr uint16_t kWrongCode = 999;

// Gives the peer's IPv4 address as text, or an empty string when the socket has no peer to name.
std::string PeerAddress(int fd) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) return "";
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
  return text;
}

}  // namespace

// Step::kNone has no spelling, so an empty result means an unknown text and not "no failure
// wanted".
std::optional<Step> ParseStep(const std::string& text) {
  if (text == "start-ok") return Step::kStartOk;
  if (text == "authenticate") return Step::kAuthenticate;
  if (text == "incoming-test") return Step::kIncomingTest;
  if (text == "incoming-result") return Step::kIncomingResult;
  if (text == "n2n-server") return Step::kN2nServer;
  if (text == "connection-type") return Step::kConnectionType;
  return std::nullopt;
}

// Held by unique_ptr so that its address stays fixed: the session thread keeps a reference to it
// for its whole life.
struct RelayServer::Connection {
  transport::blastsock sock;
  std::thread thread;
  Transcript transcript;
};

RelayServer::RelayServer(RelayConfig config, TypeSentHook onTypeSent)
    : config_(std::move(config)), onTypeSent_(std::move(onTypeSent)) {}

RelayServer::~RelayServer() { Stop(); }

bool RelayServer::Start(const std::string& address, uint16_t port) {
  port_ = OpenListener(listener_, address, port, 16);
  if (port_ == 0) return false;
  if (::pipe2(wake_, O_CLOEXEC) != 0) return false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void RelayServer::AcceptLoop() {
  for (;;) {
    // Waits without a time limit on the listener and the pipe together, so a byte written by Stop
    // ends the wait even if no viewer ever connects.
    pollfd fds[2] = {{listener_.descriptor(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || fds[1].revents != 0) return;
    auto c = std::make_unique<Connection>();
    if (!listener_.Accept(c->sock, nullptr, nullptr)) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the same lock that Stop takes to set the flag, so no session is added once the
    // flag is seen. The connection just accepted is dropped with c.
    if (stopping_) return;
    // Taken before the move, which leaves c empty.
    Connection& ref = *c;
    connections_.push_back(std::move(c));
    ref.thread = std::thread([this, &ref] { Serve(ref); });
  }
}

// Every return from Dialogue comes back here, so a session that failed or was cut short counts as
// finished too. The flag is set last, after the socket is closed.
void RelayServer::Serve(Connection& c) {
  c.transcript.viewerAddress = PeerAddress(c.sock.descriptor());
  Dialogue(c);
  c.sock.Close();
  std::lock_guard<std::mutex> lock(mutex_);
  c.transcript.finished = true;
  changed_.notify_all();
}

void RelayServer::Dialogue(Connection& c) {
  const RelayConfig& cfg = config_;
  Transcript& t = c.transcript;
  transport::blastsock& s = c.sock;

  auto recv = [&](size_t n, std::vector<uint8_t>* out) {
    out->assign(n, 0);
    if (!s.RecvExact(out->data(), n, false)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    t.messages.push_back(*out);
    return true;
  };
  auto send = [&](const std::vector<uint8_t>& bytes) {
    return s.SendExact(bytes.data(), bytes.size(), false);
  };
  auto answer = [&](Step step, uint16_t code) {
    return cfg.wrongCodeAt == step ? kWrongCode : code;
  };
  // Counts what the viewer still sends until it closes.
  auto drain = [&] {
    uint8_t buf[256];
    for (;;) {
      ssize_t n = s.Socket::Recv(buf, sizeof buf, 0);
      if (n <= 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      t.trailingBytes += size_t(n);
    }
  };

  if (!s.CryptInit(transport::BLASTSOCK_CRYPT_CREATEAESKEY, nullptr, nullptr)) return;
  t.keyed = true;

  std::vector<uint8_t> m;
  if (!recv(kCodeOnlySize, &m)) return;
  if (cfg.closeAt == Step::kStartOk) return;
  if (cfg.stallAt == Step::kStartOk) return drain();
  if (!send(EncodeCodeOnly(answer(Step::kStartOk, QMS_C_START_OK), kCodeOnlySize))) return;

  if (!recv(kAuthenticateSize, &m)) return;
  t.sessionId = DecodeAuthenticateId(m.data());
  if (cfg.closeAt == Step::kAuthenticate) return;
  if (cfg.stallAt == Step::kAuthenticate) return drain();
  if (cfg.authenticateError || (cfg.sessionId && t.sessionId != *cfg.sessionId)) {
    send(EncodeCodeOnly(QMS_C_AUTHENTICATE_ERROR, kAuthenticateSize));
    drain();
    return;
  }
  std::vector<uint8_t> ok = EncodeAuthenticateOk(cfg.serverNum);
  StoreLE16(ok.data(), answer(Step::kAuthenticate, QMS_C_AUTHENTICATE_OK));
  if (!send(ok)) return;

  if (!recv(kQmsMessageSize, &m)) return;
  QmsMessage info = QmsMessage::Decode(m.data());
  t.clientInfoCode = info.code;
  t.clientAddress = info.address;
  t.portCheck = info.port;
  if (cfg.closeAt == Step::kIncomingTest) return;
  if (cfg.stallAt == Step::kIncomingTest) return drain();
  uint16_t test = cfg.incomingTest ? QMS_C_INCOMING_TEST : QMS_C_INCOMING_TEST_SKIP;
  if (!send(EncodeCodeOnly(answer(Step::kIncomingTest, test), kCodeOnlySize))) return;
  if (cfg.wrongCodeAt == Step::kIncomingTest) {
    drain();
    return;
  }

  if (!recv(kListenReadySize, &m)) return;
  t.listenPort1 = LoadLE32(m.data() + 4);
  t.listenPort2 = LoadLE32(m.data() + 8);
  if (cfg.incomingTest) {
    if (cfg.closeAt == Step::kIncomingResult) return;
    if (cfg.stallAt == Step::kIncomingResult) return drain();
    uint16_t reached = 0;
    const uint32_t ports[2] = {t.listenPort1, t.listenPort2};
    for (int i = 0; i < 2; ++i) {
      if (!(cfg.reachPorts & (1u << i)) || ports[i] == 0 || ports[i] > 65535) continue;
      transport::Socket probe;
      if (probe.Create(SOCK_STREAM) && probe.Connect(t.viewerAddress, int(ports[i])))
        reached |= uint16_t(1u << i);
      probe.Close();
    }
    uint16_t portInfo = cfg.reportPortInfo.value_or(reached);
    t.portInfo = portInfo;
    uint16_t code = portInfo ? QMS_C_INCOMING_SUCCESS : QMS_C_INCOMING_FAIL;
    if (!send(EncodeIncomingResult(answer(Step::kIncomingResult, code), portInfo))) return;
    if (cfg.wrongCodeAt == Step::kIncomingResult) {
      drain();
      return;
    }
  }

  if (cfg.closeAt == Step::kN2nServer) return;

  if (cfg.stallAt == Step::kN2nServer) return drain();
  QmsMessage n2n;
  n2n.code = answer(Step::kN2nServer, QMS_C_N2N_SERVER);
  n2n.address = cfg.n2nAddress;
  if (!send(n2n.Encode())) return;
  if (cfg.wrongCodeAt == Step::kN2nServer) {
    drain();
    return;
  }

  if (cfg.closeAt == Step::kConnectionType) return;

  if (cfg.stallAt == Step::kConnectionType) return drain();
  QmsMessage type;
  type.code = answer(Step::kConnectionType, cfg.connectionType);
  type.address = cfg.serverIp;
  type.port = cfg.serverPort;
  type.peerAddress1 = cfg.peerAddress1;
  type.peerAddress2 = cfg.peerAddress2;
  if (!send(type.Encode())) return;

  if (type.code == QMS_C_STOC || type.code == QMS_C_STOC_QFTD) {
    if (!recv(kQmsMessageSize, &m)) return;
    t.gotQmsOk = MessageCode(m.data()) == QMS_C_OK;
    if (type.code == QMS_C_STOC && cfg.n2nConnection) {
      send(EncodeCodeOnly(ZMS_C_N2N_CONNECTION, kCodeOnlySize));
      drain();
      return;
    }
  }
  if (onTypeSent_) onTypeSent_(cfg, t.viewerAddress);
  drain();
}

void RelayServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  if (acceptThread_.joinable()) {
    char c = 1;
    ssize_t ignored = ::write(wake_[1], &c, 1);
    (void)ignored;
    acceptThread_.join();
  }
  {
    // Wakes every thread still in a receive; the descriptors are closed once
    // they are joined.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : connections_) c->sock.Shutdown();
  }
  for (auto& c : connections_) {
    if (c->thread.joinable()) c->thread.join();
    c->sock.Close();
  }
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  listener_.Close();
}

// Counts all sessions since the server was made, not just those ending during the wait. With three
// accepted and two finished, a count of 2 returns true at once.
bool RelayServer::WaitFinished(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (auto& c : connections_) n += c->transcript.finished ? 1 : 0;
    return n >= count;
  });
}

// Copies the records in order of acceptance. Call WaitFinished first when a settled record is
// needed, since sessions still running are included.
std::vector<Transcript> RelayServer::transcripts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Transcript> out;
  for (auto& c : connections_) out.push_back(c->transcript);
  return out;
}

size_t RelayServer::accepted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_.size();
}

}  // namespace zarvik::relaysim
