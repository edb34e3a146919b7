/*
 * Brings up the two sockets of a session by accepting, dialling or meeting at a forward server,
 * keys them, and can run the session on a worker thread. Each route yields both sockets connected
 * but not yet keyed for the session, so KeyWithViewer has to follow before the simulator serves
 * them. PeerHost chains these steps on its thread and publishes the outcome under a mutex, where
 * the two waiting calls pick it up.
 */
#include "zarvik/hostsim/peer_link.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "zarvik/establishment/relay_messages.h"
#include "zarvik/relaysim/listen_socket.h"
#include "zarvik/transport/rsa_key_pair.h"

namespace zarvik::hostsim {

using transport::blastsock;

namespace {

// Connects a fresh socket, trying again every 50 ms until the deadline.
bool ConnectPatiently(blastsock& s, const std::string& host, uint16_t port,
                      std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    s.Close();
    if (s.Create(SOCK_STREAM) && s.Connect(host, port)) return true;
    // The time is checked only after a failed attempt, so one attempt is made even when the
    // deadline has already passed.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

bool AcceptViewer(transport::Socket& listener, blastsock& s1, blastsock& s2) {
  return listener.Accept(s1, nullptr, nullptr) && listener.Accept(s2, nullptr, nullptr);
}

bool ConnectToViewer(const std::string& host, uint16_t port, blastsock& s1, blastsock& s2,
                     std::chrono::milliseconds patience) {
  // One deadline covers both sockets: with 10 s of patience, a first socket that takes 9 s leaves
  // the second about 1 s of retries.
  auto deadline = std::chrono::steady_clock::now() + patience;
  return ConnectPatiently(s1, host, port, deadline) && ConnectPatiently(s2, host, port, deadline);
}

bool MeetViewerAtForward(const std::string& host, uint16_t port, uint32_t serverNum, blastsock& s1,
                         blastsock& s2, std::chrono::milliseconds patience) {
  auto pair = transport::RsaKeyPair::Generate();
  if (!pair) return false;
  auto deadline = std::chrono::steady_clock::now() + patience;
  // Both sockets use the same key pair and session number; only the code differs, telling socket 1
  // from socket 2. The number goes out after the key set-up on that socket.
  auto meet = [&](blastsock& s, uint16_t code) {
    if (!ConnectPatiently(s, host, port, deadline)) return false;
    if (!s.CryptInit(transport::BLASTSOCK_CRYPT_RECVAESKEY, nullptr, &*pair)) return false;
    auto message = establishment::EncodeServerNum(code, serverNum);
    return s.SendExact(message.data(), message.size(), false);
  };
  return meet(s1, establishment::P2P_C_SERVERNUM_SOCKET1) &&
         meet(s2, establishment::P2P_C_SERVERNUM_SOCKET2);
}

bool KeyWithViewer(blastsock& s1, blastsock& s2) {
  return s1.CryptInit(transport::BLASTSOCK_CRYPT_CREATEAESKEY, nullptr, nullptr) &&
         s2.CryptInit(transport::BLASTSOCK_CRYPT_CREATEAESKEY, nullptr, nullptr);
}

PeerHost::PeerHost(HostConfig config) : simulator_(std::move(config)) {}

PeerHost::~PeerHost() { Stop(); }

// Needs thread_ to be unjoined-free: assigning over a joinable std::thread, even a finished one,
// terminates the process.
void PeerHost::Run(std::function<bool()> connect) {
  thread_ = std::thread([this, connect = std::move(connect)] {
    bool keyed = connect() && KeyWithViewer(socket1_, socket2_);
    {
      // Published before Serve, which blocks for the whole session, so WaitReady can return while
      // it runs.
      std::lock_guard<std::mutex> lock(mutex_);
      keyed_ = keyed;
      changed_.notify_all();
    }
    if (keyed) simulator_.Serve(socket1_, socket2_);
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    changed_.notify_all();
  });
}

bool PeerHost::Listen(const std::string& address, uint16_t port) {
  // Bound before the thread starts, so port_ is already final when this returns.
  port_ = relaysim::OpenListener(listener_, address, port, 4);
  if (port_ == 0) return false;
  Run([this] {
    bool ok = AcceptViewer(listener_, socket1_, socket2_);
    listener_.Close();
    return ok;
  });
  return true;
}

void PeerHost::ConnectIn(const std::string& host, uint16_t port) {
  Run([this, host, port] {
    return ConnectToViewer(host, port, socket1_, socket2_, std::chrono::seconds(10));
  });
}

void PeerHost::ConnectViaForward(const std::string& host, uint16_t port, uint32_t serverNum) {
  Run([this, host, port, serverNum] {
    return MeetViewerAtForward(host, port, serverNum, socket1_, socket2_, std::chrono::seconds(10));
  });
}

bool PeerHost::WaitReady(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A failed connection sets done_ without keyed_, which ends the wait early with false.
  changed_.wait_for(lock, timeout, [&] { return keyed_ || done_; });
  return keyed_;
}

bool PeerHost::WaitPeerClosed(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Also true when no session ever came up, since done_ is set on that path too.
  return changed_.wait_for(lock, timeout, [&] { return done_; });
}

void PeerHost::Stop() {
  listener_.Close();
  socket1_.Close();
  socket2_.Close();
  if (thread_.joinable()) thread_.join();
}

}  // namespace zarvik::hostsim
