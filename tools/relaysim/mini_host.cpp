#include "zarvik/relaysim/mini_host.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "zarvik/establishment/relay_messages.h"
#include "zarvik/relaysim/listen_socket.h"

namespace zarvik::relaysim {

using namespace zarvik::establishment;
using transport::blastsock;

MiniHost::MiniHost() = default;

MiniHost::~MiniHost() { Stop(); }

// Counts a socket in keyed_ only after both the key exchange and the greeting went through. A
// failure returns quietly and shows up later as a count below 2.
void MiniHost::Finish(blastsock& sock, const char* greeting) {
  if (!sock.CryptInit(transport::BLASTSOCK_CRYPT_CREATEAESKEY, nullptr, nullptr)) return;
  if (!sock.SendExact(greeting, std::strlen(greeting), true)) return;
  keyed_.fetch_add(1);
}

void MiniHost::Worker(std::function<bool()> body) {
  thread_ = std::thread([this, body = std::move(body)] {
    if (body()) {
      Finish(socket1_, "HOST1");
      Finish(socket2_, "HOST2");
    }
    {
      // Set even when the body or a key exchange failed, so ready_ means only that the attempt is
      // over. Waiters then wake at once instead of sitting out their timeout.
      std::lock_guard<std::mutex> lock(mutex_);
      ready_ = true;
      changed_.notify_all();
    }
    // Hold both connections until the viewer lets go of them.
    uint8_t byte;
    // Drains socket1_ to its end before turning to socket2_, so done_ needs both to end, in
    // whichever order. A socket that was never opened is skipped by the descriptor test.
    for (blastsock* s : {&socket1_, &socket2_}) {
      while (s->descriptor() >= 0 && s->Socket::Recv(&byte, 1, 0) > 0) {
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    changed_.notify_all();
  });
}

bool MiniHost::Listen(const std::string& address, uint16_t port) {
  port_ = OpenListener(listener_, address, port, 4);
  if (port_ == 0) return false;
  Worker([this] {
    bool ok = listener_.Accept(socket1_, nullptr, nullptr) &&
              listener_.Accept(socket2_, nullptr, nullptr);
    listener_.Close();
    return ok;
  });
  return true;
}

void MiniHost::ConnectIn(const std::string& host, uint16_t port) {
  // The strings are captured by value because the caller's may be gone before the worker runs.
  // Connection errors are not returned here; they surface as false from WaitReady.
  Worker([this, host, port] {
    return socket1_.Create(SOCK_STREAM) && socket1_.Connect(host, port) &&
           socket2_.Create(SOCK_STREAM) && socket2_.Connect(host, port);
  });
}

void MiniHost::ConnectViaForward(const std::string& host, uint16_t port, uint32_t serverNum) {
  Worker([this, host, port, serverNum] {
    auto pair = transport::RsaKeyPair::Generate();
    if (!pair) return false;
    // Each socket goes through two key exchanges: here as the receiver of the forward server's
    // key, later in Finish as the creator of the key shared with the viewer. The server number
    // must go out between the two, since it is meant for the forward server.
    auto meet = [&](blastsock& s, uint16_t code) {
      if (!s.Create(SOCK_STREAM) || !s.Connect(host, port)) return false;
      if (!s.CryptInit(transport::BLASTSOCK_CRYPT_RECVAESKEY, nullptr, &*pair)) return false;
      auto message = EncodeServerNum(code, serverNum);
      return s.SendExact(message.data(), message.size(), false);
    };
    return meet(socket1_, P2P_C_SERVERNUM_SOCKET1) && meet(socket2_, P2P_C_SERVERNUM_SOCKET2);
  });
}

bool MiniHost::WaitReady(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return ready_; });
  // The verdict is the count, not the wait's result: one socket keyed and the other failed gives
  // 1, hence false.
  return keyed_.load() == 2;
}

bool MiniHost::WaitPeerClosed(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done_; });
}

void MiniHost::Stop() {
  stopping_ = true;
  // The worker may be blocked in an accept or a receive on these: they are
  // woken first and closed only once it has ended.
  listener_.Shutdown();
  socket1_.Shutdown();
  socket2_.Shutdown();
  if (thread_.joinable()) thread_.join();
  listener_.Close();
  socket1_.Close();
  socket2_.Close();
}

}  // namespace zarvik::relaysim
