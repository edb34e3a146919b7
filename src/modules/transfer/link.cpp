#include "zarvik/transfer/link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "zarvik/establishment/relay_messages.h"
#include "zarvik/transport/rsa_key_pair.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::transfer {
namespace {

using Clock = std::chrono::steady_clock;

// Accepts plain decimal digits only, where strtoull alone would also take spaces and signs. Ten
// digits are enough for 4294967295 and too few to overflow 64 bits.
bool ParseNumber(const std::string& word, uint64_t max, uint64_t* value) {
  if (word.empty() || word.size() > 10) return false;
  for (char c : word)
    if (c < '0' || c > '9') return false;
  *value = std::strtoull(word.c_str(), nullptr, 10);
  return *value <= max;
}

bool ParsePort(const std::string& word, uint16_t* port) {
  uint64_t v = 0;
  // Port 0 is refused, since it names no port a peer could be reached at.
  if (!ParseNumber(word, 65535, &v) || v == 0) return false;
  *port = uint16_t(v);
  return true;
}

void SetTimeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = timeout.count() / 1000;
  // The remainder goes from milliseconds to microseconds: 1500 ms becomes 1 s and 500000 us.
  tv.tv_usec = (timeout.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Connects, trying again while the peer is not there yet.
bool ConnectPatiently(transport::blastsock& s, const std::string& host, uint16_t port,
                      CancelToken* cancel, Clock::time_point deadline, std::string* error) {
  for (;;) {
    // Each attempt starts from a fresh socket. The deadline is checked after the attempt, so even
    // a patience of zero tries once.
    s.Close();
    if (s.Create(SOCK_STREAM) && s.Connect(host, port)) return true;
    if (cancel && cancel->cancelled()) return *error = "cancelled", false;
    if (Clock::now() >= deadline) {
      *error = "cannot connect to " + host + ":" + std::to_string(port);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The local address the system would send to `peer` from: the address the
// session reaches the peer from.  Nothing is sent: connecting a datagram
// socket only picks the route.
std::optional<std::string> LocalAddressTowards(const std::string& peer, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (::inet_pton(AF_INET, peer.c_str(), &to.sin_addr) != 1) return std::nullopt;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
  ::close(fd);
  char text[INET_ADDRSTRLEN] = "";
  if (!ok || !::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

std::string AddressText(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

std::optional<TransferArguments> ParseTransferArguments(const std::string& text,
                                                        std::string* error) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  auto fail = [&](const std::string& why) -> std::optional<TransferArguments> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (words.empty()) return fail("no connection arguments");
  TransferArguments a;
  if (words[0] == "-c") {
    if (words.size() != 3) return fail("\"-c\" takes HOST PORT");
    a.form = TransferArguments::Form::kConnect;
    a.host = words[1];
    if (!ParsePort(words[2], &a.port)) return fail("bad port \"" + words[2] + "\"");
  } else if (words[0] == "-l") {
    if (words.size() != 2 && words.size() != 3) return fail("\"-l\" takes PORT [PEER]");
    a.form = TransferArguments::Form::kListen;
    if (!ParsePort(words[1], &a.port)) return fail("bad port \"" + words[1] + "\"");
    if (words.size() == 3) {
      in_addr peer{};
      if (::inet_pton(AF_INET, words[2].c_str(), &peer) != 1)
        return fail("bad peer address \"" + words[2] + "\" (expected a dotted IPv4 address)");
      a.peer = words[2];
    }
  } else if (words[0] == "-p") {
    if (words.size() != 4) return fail("\"-p\" takes HOST PORT NUM");
    a.form = TransferArguments::Form::kForward;
    a.host = words[1];
    if (!ParsePort(words[2], &a.port)) return fail("bad port \"" + words[2] + "\"");
    uint64_t num = 0;
    if (!ParseNumber(words[3], 0xFFFFFFFFu, &num))
      return fail("bad server number \"" + words[3] + "\"");
    a.serverNum = uint32_t(num);
  } else {
    return fail("unknown connection form \"" + words[0] + "\" (expected -c, -l or -p)");
  }
  if (a.form != TransferArguments::Form::kListen &&
      (a.host.empty() || a.host.size() > 255 || a.host[0] == '-'))
    return fail("bad host \"" + a.host + "\"");
  return a;
}

std::string FormatTransferArguments(const TransferArguments& a) {
  switch (a.form) {
    case TransferArguments::Form::kConnect:
      return "-c " + a.host + " " + std::to_string(a.port);
    case TransferArguments::Form::kListen:
      return "-l " + std::to_string(a.port) + (a.peer.empty() ? "" : " " + a.peer);
    case TransferArguments::Form::kForward:
      return "-p " + a.host + " " + std::to_string(a.port) + " " + std::to_string(a.serverNum);
  }
  return {};
}

void CancelToken::Cancel() {
  // The flag is set before the lock is taken, and Bind reads it after storing the descriptor under
  // the same lock. Whichever of the two comes second therefore sees the other's work and shuts the
  // socket down.
  cancelled_.store(true, std::memory_order_release);
  std::lock_guard<std::mutex> lock(mutex_);
  // Closing only the reading side wakes a blocked receive and leaves the descriptor itself open
  // for its owner to close.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RD);
}

void CancelToken::Bind(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  fd_ = fd;
  if (fd_ >= 0 && cancelled()) ::shutdown(fd_, SHUT_RD);
}

Link::~Link() { Close(); }

void Link::Close() { socket_.Close(); }

void Link::SetIdleTimeout(std::chrono::milliseconds timeout) {
  // Remembered even without a socket; Key applies it once there is one.
  idleTimeout_ = timeout;
  if (socket_.descriptor() >= 0) SetTimeouts(socket_.descriptor(), timeout);
}

bool Link::Key(KeyRole role, std::string* error) {
  SetIdleTimeout(idleTimeout_);
  int one = 1;
  ::setsockopt(socket_.descriptor(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  bool ok;
  // The two ends must come with opposite roles: one creates the AES key, the other makes an RSA
  // pair to receive it.
  if (role == KeyRole::kCreatesKey) {
    ok = socket_.CryptInit(transport::BLASTSOCK_CRYPT_CREATEAESKEY, nullptr, nullptr);
  } else {
    auto pair = transport::RsaKeyPair::Generate();
    ok = pair && socket_.CryptInit(transport::BLASTSOCK_CRYPT_RECVAESKEY, nullptr, &*pair);
  }
  if (!ok && error) *error = "key exchange with the peer failed";
  return ok;
}

std::unique_ptr<Link> Link::Open(const TransferArguments& args, KeyRole role, CancelToken* cancel,
                                 std::chrono::milliseconds patience, std::string* error) {
  auto link = std::make_unique<Link>();
  std::string why;
  auto deadline = Clock::now() + patience;
  auto& s = link->socket_;
  auto fail = [&](const std::string& w) -> std::unique_ptr<Link> {
    if (error) *error = w;
    if (cancel) cancel->Bind(-1);
    return nullptr;
  };
  switch (args.form) {
    case TransferArguments::Form::kConnect:
      if (!ConnectPatiently(s, args.host, args.port, cancel, deadline, &why)) return fail(why);
      break;
    case TransferArguments::Form::kListen: {
      transport::Socket listener;
      int on = 1;
      // With the session's peer known, only the address that reaches it
      // listens, and only the peer is taken.
      std::optional<std::string> local;
      in_addr peer{};
      if (!args.peer.empty()) {
        local = LocalAddressTowards(args.peer, args.port);
        if (!local || ::inet_pton(AF_INET, args.peer.c_str(), &peer) != 1)
          return fail("no local address reaches the peer " + args.peer);
      }
      const std::string where =
          (local ? *local + ":" : std::string("port ")) + std::to_string(args.port);
      if (!listener.Create(SOCK_STREAM)) return fail("cannot create a socket");
      listener.SetSockOpt(SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      if (!listener.Bind(args.port, local ? local->c_str() : nullptr) || !listener.Listen(1))
        return fail("cannot listen on " + where);
      // Waits in slices so a cancel or the deadline ends the wait; a
      // connection from anyone but the peer is closed and the wait goes on
      // within the same deadline.
      for (;;) {
        if (cancel && cancel->cancelled()) return fail("cancelled");
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
          return fail(args.peer.empty() ? "nobody connected to " + where
                                        : "the peer " + args.peer + " did not connect to " + where);
        pollfd p{listener.descriptor(), POLLIN, 0};
        if (::poll(&p, 1, int(std::min<int64_t>(left.count(), 100))) <= 0) continue;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        if (!listener.Accept(s, reinterpret_cast<sockaddr*>(&from), &length))
          return fail("accepting the peer failed");
        if (!args.peer.empty() &&
            (from.sin_family != AF_INET || from.sin_addr.s_addr != peer.s_addr)) {
          std::fprintf(stderr,
                       "zarvik transfer: refused a connection from %s on %s: not the session's "
                       "peer %s\n",
                       AddressText(from).c_str(), where.c_str(), args.peer.c_str());
          s.Close();
          continue;
        }
        break;
      }
      break;
    }
    case TransferArguments::Form::kForward: {
      // Meets the peer at the forward server exactly as the session's first
      // socket does: the server creates a key for our leg, then the session
      // number names the pair.
      if (!ConnectPatiently(s, args.host, args.port, cancel, deadline, &why)) return fail(why);
      SetTimeouts(s.descriptor(), link->idleTimeout_);
      auto pair = transport::RsaKeyPair::Generate();
      if (!pair || !s.CryptInit(transport::BLASTSOCK_CRYPT_RECVAESKEY, nullptr, &*pair))
        return fail("key exchange with the forward server failed");
      auto message =
          establishment::EncodeServerNum(establishment::P2P_C_SERVERNUM_SOCKET1, args.serverNum);
      if (!s.SendExact(message.data(), message.size(), false))
        return fail("the forward server closed the connection");
      break;
    }
  }
  if (cancel) cancel->Bind(s.descriptor());
  if (cancel && cancel->cancelled()) return fail("cancelled");
  if (!link->Key(role, &why)) return fail(why);
  // From here the transfer loops watch the flag themselves and keep the
  // socket whole to tell the peer.
  if (cancel) cancel->Bind(-1);
  return link;
}

}  // namespace zarvik::transfer
