// A whole session with windows for the UI tests: the relay simulator and the
// host simulator in this process, the viewer's windows on the test's own X
// server, and the host's record of what the viewer sent.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QImage>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_record.h"
#include "test_display.h"
#include "zarvik/hostsim/host_simulator.h"
#include "zarvik/relaysim/listen_socket.h"
#include "zarvik/relaysim/relay_server.h"
#include "zarvik/testing/free_port.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/ui/qt_feature_shell.h"
#include "zarvik/ui/qt_session.h"

namespace zarvik::ui::testing {

// A desktop of this size, named "UI-DESK", with the simplest login.
inline hostsim::HostConfig Desktop(int w, int h) {
  hostsim::HostConfig hc;
  hc.authScheme = 1;
  hc.width = uint16_t(w);
  hc.height = uint16_t(h);
  hc.name = "UI-DESK";
  return hc;
}

// The framebuffer as an image, pixel for pixel.
inline QImage FramebufferImage(fb::Framebuffer& fb) {
  std::vector<uint32_t> px = fb.Snapshot();
  QImage img(fb.width(), fb.height(), QImage::Format_RGB32);
  for (int y = 0; y < fb.height(); ++y)
    std::memcpy(img.scanLine(y), px.data() + size_t(y) * size_t(fb.width()),
                size_t(fb.width()) * 4);
  return img;
}

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ZARVIK_REQUIRE_DISPLAY();
    hostPort = relaysim::OpenListener(listener, "127.0.0.1", 0, 2);
    ASSERT_NE(hostPort, 0);
  }

  void TearDown() override {
    session.reset();  // closes the viewer's sockets; the host then ends
    if (hostThread.joinable()) hostThread.join();
    if (relay) relay->Stop();
  }

  // Runs a session through the relay to a host with this desktop, and waits
  // until the frame shows and the screen has settled.
  void Start(hostsim::HostConfig hc, std::function<void()> beforeRun = nullptr) {
    hc.recordPath = (dir / "record.bin").string();
    // The screen settles, so what is shown can be compared; a scrolling host
    // is compared while it is frozen.
    hc.still = !hostScrolls;
    // The viewer lists Tight with JPEG first; a lossless encoding keeps the
    // comparisons exact.
    if (hc.forcedEncoding < 0) hc.forcedEncoding = 5;  // Hextile
    recordPath = hc.recordPath;
    host = std::make_unique<hostsim::HostSimulator>(hc);
    hostThread = std::thread([this] {
      if (!listener.Accept(h1, nullptr, nullptr) || !listener.Accept(h2, nullptr, nullptr)) return;
      if (!h1.CryptInit(transport::BLASTSOCK_CRYPT_CREATEAESKEY, nullptr, nullptr) ||
          !h2.CryptInit(transport::BLASTSOCK_CRYPT_CREATEAESKEY, nullptr, nullptr))
        return;
      host->Serve(h1, h2);
    });
    relaysim::RelayConfig rc;
    rc.connectionType = protocol::QMS_C_CTOS;
    rc.serverIp = "127.0.0.1";
    rc.serverPort = hostPort;
    relay = std::make_unique<relaysim::RelayServer>(rc);
    ASSERT_TRUE(relay->Start());

    QtSessionConfig config;
    config.argv = argv;
    config.keyPair = &SharedKeyPair();
    config.ended = [this] { ended = true; };
    // A port of this test's own (0 would be the standard one): the machine's
    // print notices are not ours.
    config.printPort = zarvik::testing::FreeLoopbackPort(SOCK_DGRAM);
    config.ui.printerExists = printerExists;
    config.ui.abandon = [] { ADD_FAILURE() << "the connecting dialog was closed"; };
    session = std::make_unique<QtSession>(std::move(config));
    conn().context().defaultRelayPorts = {relay->port()};
    conn().context().listenCandidates = {};
    conn().options().colourCount = 0;  // the host's own 32-bit pixels: exact comparisons
    if (beforeRun) beforeRun();
    session->Run();
    ASSERT_NE(windows(), nullptr);
    ASSERT_TRUE(
        SpinUntil([&] { return conn().state().connected() && windows()->frame()->isVisible(); }));
    if (hostScrolls) {
      ASSERT_TRUE(SpinUntil([&] { return host->stats().updatesSent > 2; }));
    } else {
      WaitForQuietScreen();
    }
  }

  // Waits until the host has stopped sending and the view has painted.
  void WaitForQuietScreen() {
    uint64_t before = ~0ull;
    ASSERT_TRUE(SpinUntil([&] {
      uint64_t now = host->stats().updatesSent;
      bool quiet = now == before && now > 0;
      before = now;
      Spin(150);
      return quiet;
    }));
  }

  protocol::ClientConnection& conn() { return session->connection(); }
  SessionWindows* windows() { return session->ui().windows(); }

  // The messages of one type the viewer sent on the update stream.
  std::vector<std::vector<uint8_t>> Sent(uint8_t type) {
    std::vector<std::vector<uint8_t>> out;
    for (std::vector<uint8_t>& m : Records(recordPath, 'U'))
      if (!m.empty() && m[0] == type) out.push_back(std::move(m));
    return out;
  }

  // Runs an X client on the test's display and returns the messages of the
  // type that it made the viewer send: at least `count`, and whatever else
  // follows shortly after.
  std::vector<std::vector<uint8_t>> SentBy(const std::string& command, uint8_t type, size_t count) {
    return SentBy([&] { EXPECT_EQ(std::system(command.c_str()), 0) << command; }, type, count);
  }
  std::vector<std::vector<uint8_t>> SentBy(const std::function<void()>& act, uint8_t type,
                                           size_t count) {
    const size_t before = Sent(type).size();
    act();
    SpinUntil([&] { return Sent(type).size() >= before + count; }, 5000);
    Spin(200);
    std::vector<std::vector<uint8_t>> all = Sent(type);
    return std::vector<std::vector<uint8_t>>(all.begin() + long(before), all.end());
  }

  zarvik::testing::ScratchDir dir;
  zarvik::testing::ScopedEnv dataDir{"ZARVIK_DATA_DIR", dir.str() + "/"};
  zarvik::testing::ScopedEnv registry{"ZARVIK_REGISTRY", dir.str() + "/registry"};
  transport::Socket listener;
  uint16_t hostPort = 0;
  transport::blastsock h1, h2;
  std::unique_ptr<hostsim::HostSimulator> host;
  std::thread hostThread;
  std::unique_ptr<relaysim::RelayServer> relay;
  std::unique_ptr<QtSession> session;
  std::string recordPath;
  bool ended = false;
  // The host's desktop scrolls by a row with every update (CopyRect).
  bool hostScrolls = false;
  std::function<bool(const std::string&)> printerExists;
  std::vector<std::string> argv = {"ZarvikViewer", "-normal", "ID123", "R1",
                                   "4294967295",   "48",      "55"};
};

}  // namespace zarvik::ui::testing
