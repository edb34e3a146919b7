// A viewer session and a replaying host simulator in one process, joined by
// two encrypted loopback connections and past their handshake: what the
// session benchmark and the soak drive.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "zarvik/hostsim/host_simulator.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/relaysim/listen_socket.h"
#include "zarvik/transport/session_cipher.h"

namespace zarvik::bench {

class ReplaySession {
 public:
  // The host serves one session of this configuration (authentication off).
  explicit ReplaySession(hostsim::HostConfig config, platform::EntryLoop* loop = nullptr)
      : host_([&config] {
          config.authScheme = 1;
          return config;
        }()) {
    cipher_.CreateSessionKey();
    protocol::ClientConnection::Config cc;
    cc.ui = &ui_;
    cc.keyPair = &unusedKeys_;
    cc.loop = loop;
    session_ = std::make_unique<protocol::ClientConnection>(cc);
    if (!relaysim::ConnectLoopbackPair(session_->socket1(), host1_) ||
        !relaysim::ConnectLoopbackPair(session_->socket2(), host2_)) {
      std::fprintf(stderr, "loopback connection failed\n");
      std::exit(1);
    }
    for (auto* s : {&session_->socket1(), &session_->socket2(), &host1_, &host2_})
      s->CryptInit(transport::BLASTSOCK_CRYPT, &cipher_, nullptr);
    session_->options().colourCount = 0;  // the host's 32-bit format, as replayed
  }
  ReplaySession(const ReplaySession&) = delete;
  ReplaySession& operator=(const ReplaySession&) = delete;
  ~ReplaySession() { Stop(); }

  // The host starts serving and the viewer runs its handshake; the readers
  // run when this returns.
  void Start() {
    hostThread_ = std::thread([this] { host_.Serve(host1_, host2_); });
    session_->RunProtocol();
  }
  // The viewer leaves without a word and both sides' threads end.
  void Stop() {
    if (!hostThread_.joinable()) return;
    session_->SendQuit(false);
    session_->StopReaders();
    hostThread_.join();
  }

  // Waits until the viewer has read n updates in all.
  bool WaitHandled(uint64_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (session_->updates().updatesHandled() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  protocol::ClientConnection& session() { return *session_; }
  hostsim::HostSimulator& host() { return host_; }
  std::thread& hostThread() { return hostThread_; }

 private:
  protocol::HeadlessSessionUi ui_;
  transport::SessionCipher cipher_;
  transport::RsaKeyPair unusedKeys_;
  transport::blastsock host1_, host2_;
  hostsim::HostSimulator host_;
  std::unique_ptr<protocol::ClientConnection> session_;
  std::thread hostThread_;
};

}  // namespace zarvik::bench
