// A session whose two peer sockets are connected over loopback to a scripted
// host end and keyed with one shared cipher, plus recording windows.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <memory>
#include <string>
#include <vector>

#include "zarvik/common/byte_order.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/relaysim/listen_socket.h"
#include "zarvik/testing/recording_target.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/testing/wait.h"
#include "zarvik/transport/blastsock.h"
#include "zarvik/transport/rsa_key_pair.h"
#include "zarvik/transport/session_cipher.h"

namespace zarvik::protocol::testing {

using transport::blastsock;
using Bytes = std::vector<uint8_t>;

inline const transport::RsaKeyPair& SharedKeyPair() {
  static const transport::RsaKeyPair pair = [] {
    auto p = transport::RsaKeyPair::Generate();
    EXPECT_TRUE(p.has_value());
    return p.value_or(transport::RsaKeyPair{});
  }();
  return pair;
}

// Connects `client` to a fresh listener and accepts the other end into `server`.
inline void ConnectLoopback(blastsock& client, blastsock& server) {
  ASSERT_TRUE(relaysim::ConnectLoopbackPair(client, server));
}

// The host's end of one stream: framed, encrypted messages.
struct HostStream {
  blastsock sock;
  void Send(const Bytes& b) { ASSERT_TRUE(sock.SendExact(b.data(), b.size(), true)); }
  Bytes Recv(size_t n) {
    Bytes b(n);
    EXPECT_TRUE(sock.RecvExact(b.data(), n, true)) << "host expected " << n << " bytes";
    return b;
  }
  uint32_t RecvBE32() { return LoadBE32(Recv(4).data()); }
};

// The test asks for every update itself: the viewer believes the host pushes
// its updates (view level 2), while the host, never told so, only answers
// requests.
inline void AskForUpdatesByHand(ClientConnection& c) {
  c.state().SetViewLevel(2);
  c.state().TakeOneShotUpdateRequest();
}

// Waits until the viewer has read n updates in all.
inline bool WaitForUpdates(ClientConnection& c, uint64_t n) {
  return zarvik::testing::WaitUntil([&] { return c.updates().updatesHandled() >= n; });
}

class SessionFixture : public ::testing::Test {
 protected:
  SessionFixture() { cipher.CreateSessionKey(); }

  void SetUp() override {
    session = &CreateSession();
    ConnectLoopback(session->socket1(), host1.sock);
    ConnectLoopback(session->socket2(), host2.sock);
    for (blastsock* s : {&session->socket1(), &session->socket2(), &host1.sock, &host2.sock})
      ASSERT_TRUE(s->CryptInit(transport::BLASTSOCK_CRYPT, &cipher, nullptr));
  }
  void TearDown() override { DestroySession(); }

  // The connection under test; a fixture that puts it in a larger whole
  // (a session host) builds that here and owns it.
  virtual ClientConnection& CreateSession() {
    ClientConnection::Config config;
    config.ui = &ui;
    config.keyPair = &SharedKeyPair();
    owned_ = std::make_unique<ClientConnection>(config);
    return *owned_;
  }
  // Destroys the session (its readers stop first).
  virtual void DestroySession() {
    session = nullptr;
    owned_.reset();
  }

  // Puts the session past its handshake: 32-bit pixels in the host's own
  // format, the windows built, both loops running.
  void Start(int minor = 8, uint16_t w = 16, uint16_t h = 8) {
    HostInfo& host = session->hostForSetup();
    host.major = 3;
    host.minor = minor;
    host.extendedProtocol = true;
    session->options().colourCount = 0;
    session->updates().CreateLocalFramebuffer(w, h);
    const EncodingSettings settings = EncodingSettings::From(session->options());
    if (minor >= 8) {
      session->updates().Configure(settings, fb::PixelFormat::TrueColour32());
    } else {
      session->updates().UseFormat(fb::PixelFormat::TrueColour32(), settings);
    }
    host1.Recv(20);
    Bytes head = host1.Recv(4);
    host1.Recv(4u * LoadBE16(head.data() + 2));
    ui.BuildWindows();
    session->StartReaders();
    // The control loop opens with a full update request and message 40.
    EXPECT_EQ(host1.Recv(10), BuildFramebufferUpdateRequest(false, 0, 0, w, h));
    EXPECT_EQ(host1.Recv(1), Bytes{40});
    startBytes = 20 + 4 + 4u * LoadBE16(head.data() + 2) + 10 + 1;
  }
  // The update thread asks for the next update once it has drawn one.
  void ExpectUpdateRequest(bool incremental = true) {
    Bytes r = host1.Recv(10);
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[0], kFramebufferUpdateRequest);
    EXPECT_EQ(r[1], incremental ? 1 : 0);
  }
  // Version bytes for major.minor.
  static Bytes Version(int major, int minor, const char* tail = "\n") {
    std::string t = "QFP " + std::to_string(major) + "." + std::to_string(minor) + tail;
    t.resize(12, '\0');
    return Bytes(t.begin(), t.end());
  }
  static Bytes BE32(uint32_t v) { return ByteWriter().BE32(v).Take(); }

  zarvik::testing::ScratchDir dir;
  zarvik::testing::ScopedEnv dataDir{"ZARVIK_DATA_DIR", dir.str() + "/"};
  zarvik::testing::ScopedEnv registry{"ZARVIK_REGISTRY", dir.str() + "/registry"};
  zarvik::testing::RecordingTarget frame, view;
  HeadlessSessionUi ui{&frame, &view};
  transport::SessionCipher cipher;
  HostStream host1, host2;
  ClientConnection* session = nullptr;
  // What the viewer wrote on the control stream during Start.
  uint64_t startBytes = 0;

 private:
  std::unique_ptr<ClientConnection> owned_;
};

}  // namespace zarvik::protocol::testing
