#include "zarvik/relaysim/forward_server.h"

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

struct ForwardServer::Connection {
  transport::blastsock sock;
  std::thread thread;
  std::thread pump;  // the second direction, started by the one who pairs
  uint16_t code = 0;
  uint32_t serverNum = 0;
  Connection* partner = nullptr;
  bool waiting = false;
  bool pumpDone = false;  // the pump reading this side has ended (under mutex_)
};

ForwardServer::ForwardServer() = default;

ForwardServer::~ForwardServer() { Stop(); }

bool ForwardServer::Start(const std::string& address, uint16_t port) {
  port_ = OpenListener(listener_, address, port, 16);
  if (port_ == 0) return false;
  if (::pipe2(wake_, O_CLOEXEC) != 0) return false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void ForwardServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listener_.descriptor(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || fds[1].revents != 0) return;
    auto c = std::make_unique<Connection>();
    if (!listener_.Accept(c->sock, nullptr, nullptr)) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    Connection& ref = *c;
    connections_.push_back(std::move(c));
    ref.thread = std::thread([this, &ref] { Serve(ref); });
  }
}

void ForwardServer::Serve(Connection& c) {
  Arrival arrival;
  // The server is the key creator towards both sides.
  arrival.keyed = c.sock.CryptInit(transport::BLASTSOCK_CRYPT_CREATEAESKEY, nullptr, nullptr);
  uint8_t message[kServerNumMessageSize];
  bool named = arrival.keyed && c.sock.RecvExact(message, sizeof message, false);
  if (named) {
    arrival.message.assign(message, message + sizeof message);
    arrival.code = MessageCode(message);
    arrival.serverNum = LoadLE32(message + 2);
  }
  Connection* partner = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    arrivals_.push_back(arrival);
    changed_.notify_all();
    if (!named || stopping_ ||
        (arrival.code != P2P_C_SERVERNUM_SOCKET1 && arrival.code != P2P_C_SERVERNUM_SOCKET2)) {
      c.sock.Close();
      return;
    }
    c.code = arrival.code;
    c.serverNum = arrival.serverNum;
    for (auto& other : connections_) {
      if (other.get() != &c && other->waiting && other->code == c.code &&
          other->serverNum == c.serverNum) {
        partner = other.get();
        partner->waiting = false;
        break;
      }
    }
    if (!partner) {
      // First of the two sides: its bytes wait in the socket until the other
      // side arrives and the pumps start.
      c.waiting = true;
      return;
    }
    c.partner = partner;
    partner->partner = &c;
    ++pairs_;
    changed_.notify_all();
    c.pump = std::thread([this, &c, partner] { Pump(*partner, c); });
  }
  Pump(c, *partner);
}

void ForwardServer::Pump(Connection& from, Connection& to) {
  uint8_t buffer[16384];
  for (;;) {
    // Plain Socket calls: what follows the server's own exchange belongs to
    // the two peers and is passed on untouched (bytes already read ahead by
    // the socket come first).
    ssize_t n = from.sock.Socket::Recv(buffer, sizeof buffer, 0);
    if (n <= 0 || !to.sock.Socket::SendExact(buffer, size_t(n))) break;
  }
  // Both sides end; the other pump, still in its receive, wakes and ends too.
  // The descriptors are closed by the last pump of the pair, when neither
  // uses them any more.
  from.sock.Shutdown();
  to.sock.Shutdown();
  std::lock_guard<std::mutex> lock(mutex_);
  from.pumpDone = true;
  if (to.pumpDone) {
    from.sock.Close();
    to.sock.Close();
  }
  ++pumpsEnded_;
  changed_.notify_all();
}

void ForwardServer::Stop() {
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
    if (c->pump.joinable()) c->pump.join();
  }
  for (auto& c : connections_) c->sock.Close();
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  listener_.Close();
}

std::vector<ForwardServer::Arrival> ForwardServer::arrivals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return arrivals_;
}

size_t ForwardServer::pairs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pairs_;
}

bool ForwardServer::WaitPairs(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return pairs_ >= count; });
}

bool ForwardServer::WaitPairsClosed(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Each pair has two pumps, one a direction.
  return changed_.wait_for(lock, timeout, [&] { return pumpsEnded_ >= 2 * count; });
}

}  // namespace zarvik::relaysim
