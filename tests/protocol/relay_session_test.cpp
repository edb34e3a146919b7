// The whole of Run: relay dialogue with the relay simulator, the direct peer
// connection to a listening host simulator, then the protocol to a running
// session.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "session_fixture.h"
#include "zarvik/hostsim/host_simulator.h"
#include "zarvik/relaysim/listen_socket.h"
#include "zarvik/relaysim/relay_server.h"

namespace zarvik::protocol::testing {
namespace {

TEST(RelaySessionTest, DirectConnectionTypeRunsToASession) {
  // Locals are destroyed in reverse order, so the directory and both variables outlast the relay,
  // the sockets and the session declared after them.
  zarvik::testing::ScratchDir dir;
  zarvik::testing::ScopedEnv dataDir{"ZARVIK_DATA_DIR", dir.str() + "/"};
  zarvik::testing::ScopedEnv registry{"ZARVIK_REGISTRY", dir.str() + "/registry"};

  // The host listens; the relay names its port.
  transport::Socket listener;
  // Port 0 lets the system pick a free port, and the call returns the one chosen.
  const uint16_t hostPort = relaysim::OpenListener(listener, "127.0.0.1", 0, 2);
  ASSERT_NE(hostPort, 0);
  hostsim::HostConfig hc;
  // This scheme runs with no password set on the host and no answer queued in the UI.
  hc.authScheme = 1;
  hc.width = 32;
  hc.height = 16;
  hc.name = "RELAYED";
  hostsim::HostSimulator host(hc);
  transport::blastsock h1, h2;
  std::thread hostThread([&] {
    // Accept order fixes the roles: the first connection becomes the control stream in Serve, the
    // second the update stream.
    if (!listener.Accept(h1, nullptr, nullptr) || !listener.Accept(h2, nullptr, nullptr)) return;
    if (!h1.CryptInit(transport::BLASTSOCK_CRYPT_CREATEAESKEY, nullptr, nullptr) ||
        !h2.CryptInit(transport::BLASTSOCK_CRYPT_CREATEAESKEY, nullptr, nullptr))
      return;
    host.Serve(h1, h2);
  });

  relaysim::RelayConfig rc;
  rc.connectionType = QMS_C_CTOS;
  rc.serverIp = "127.0.0.1";
  rc.serverPort = hostPort;
  // Both peer addresses are expected back in the window title, while the host itself listens on
  // loopback.
  rc.peerAddress1 = "10.1.1.1";
  rc.peerAddress2 = "10.2.2.2";
  relaysim::RelayServer relay(rc);
  ASSERT_TRUE(relay.Start());

  zarvik::testing::RecordingTarget frame, view;
  HeadlessSessionUi ui(&frame, &view);
  {
    ClientConnection::Config config;
    config.ui = &ui;
    config.keyPair = &SharedKeyPair();
    config.argv = {"ZarvikViewer", "-normal", "ID123", "R1", "0", "0", "55"};
    ClientConnection session(config);
    // The port is known only once the relay has started, so it is set here, ahead of Run.
    session.context().defaultRelayPorts = {relay.port()};
    session.context().listenCandidates = {};
    session.Run();
    EXPECT_EQ(session.context().connectionType, QMS_C_CTOS);
    ASSERT_TRUE(WaitForUpdates(session, 1));
    EXPECT_EQ(session.framebuffer().width(), 32);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // title begins with the host's name.
    EXPECT_EQ(ui.title().rfind("RELAYED, ", 0), 0u) << ui.title();
    EXPECT_NE(ui.title().find("IP(10.1.1.1 / 10.2.2.2)"), std::string::npos) << ui.title();
    auto progress = ui.progress();
    EXPECT_NE(std::find(progress.begin(), progress.end(), 100), progress.end());
  }
  // Leaving the block destroyed the session and closed its sockets, which lets Serve return;
  // joining while the session lived could block.
  hostThread.join();
  relay.Stop();
}

}  // namespace
}  // namespace zarvik::protocol::testing
