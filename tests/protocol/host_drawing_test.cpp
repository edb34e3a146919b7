// The host simulator draws what the viewer's drawing messages describe into
// its desktop, and the updates that follow bring it to the viewer.
#include <gtest/gtest.h>

#include <thread>

#include "session_fixture.h"
#include "zarvik/hostsim/host_simulator.h"
#include "zarvik/testing/wait.h"

namespace zarvik::protocol::testing {
namespace {

using hostsim::HostConfig;
using hostsim::HostSimulator;
using zarvik::testing::WaitUntil;

constexpr int kW = 64, kH = 48;
constexpr uint32_t kBluePixel = 0xFF0000FFu;  // COLORREF 0xFF0000
constexpr uint32_t kRedPixel = 0xFFFF0000u;   // the pen a session starts with

Bytes Drawing(uint8_t kind, uint16_t top, uint16_t bottom, uint16_t left, uint16_t right,
              uint16_t value16 = 0, uint32_t value32 = 0) {
  return BuildDrawing(kind, top, bottom, left, right, value16, value32);
}

class HostDrawingTest : public SessionFixture {
 protected:
  void StartHost(bool still) {
    HostConfig config;
    config.authScheme = 1;
    config.width = kW;
    config.height = kH;
    config.still = still;
    host = std::make_unique<HostSimulator>(std::move(config));
    hostThread = std::thread([this] { host->Serve(host1.sock, host2.sock); });
    session->options().colourCount = 0;        // the host's 32-bit pixels: exact colours
    session->options().preferredEncoding = 5;  // Hextile, lossless
    AskForUpdatesByHand(*session);
    session->RunProtocol();
    ASSERT_TRUE(WaitForUpdates(*session, 1));
  }
  void TearDown() override {
    DestroySession();
    if (hostThread.joinable()) hostThread.join();
  }
  // One more update; the viewer then shows exactly what the host shows.
  void Update() {
    const uint64_t before = session->updates().updatesHandled();
    session->SendAppropriateFramebufferUpdateRequest();
    ASSERT_TRUE(WaitForUpdates(*session, before + 1));
    ASSERT_TRUE(
        WaitUntil([&] { return session->framebuffer().Snapshot() == host->DesktopNow().pixels; }));
  }
  uint32_t At(int x, int y) { return host->DesktopNow().at(x, y); }

  std::unique_ptr<HostSimulator> host;
  std::thread hostThread;
};

TEST_F(HostDrawingTest, ShapesAreDrawnInThePenAndStayWhileTheDesktopScrolls) {
  StartHost(false);
  session->SendControl(Drawing(9, 0, 0, 0, 0, 2));             // width 2
  session->SendControl(Drawing(10, 0, 0, 0, 0, 0, 0xFF0000));  // blue
  session->SendControl(Drawing(6, 4, 15, 5, 20));              // rectangle
  session->SendControl(Drawing(4, 20, 30, 2, 12));             // line up-right
  session->SendControl(Drawing(5, 30, 46, 30, 60));            // ellipse
  session->SendControl(Drawing(3, 20, 24, 40, 44));            // line down-right
  Update();
  for (int i = 0; i < 3; ++i) Update();  // the desktop scrolls under the drawings

  // Rectangle: its edges, not its inside.
  EXPECT_EQ(At(5, 10), kBluePixel);
  EXPECT_EQ(At(20, 10), kBluePixel);
  EXPECT_EQ(At(12, 4), kBluePixel);
  EXPECT_EQ(At(12, 15), kBluePixel);
  EXPECT_NE(At(12, 10), kBluePixel);
  // Kind 4 runs from the lower left to the upper right.
  EXPECT_EQ(At(2, 30), kBluePixel);
  EXPECT_EQ(At(12, 20), kBluePixel);
  EXPECT_NE(At(2, 21), kBluePixel);
  EXPECT_NE(At(11, 29), kBluePixel);
  // Kind 3 from the upper left to the lower right.
  EXPECT_EQ(At(40, 20), kBluePixel);
  EXPECT_EQ(At(44, 24), kBluePixel);
  EXPECT_NE(At(44, 20), kBluePixel);
  // Ellipse: the ends of its axes, not its centre or the rectangle's corners.
  EXPECT_EQ(At(30, 38), kBluePixel);
  EXPECT_EQ(At(60, 38), kBluePixel);
  EXPECT_EQ(At(45, 30), kBluePixel);
  EXPECT_EQ(At(45, 46), kBluePixel);
  EXPECT_NE(At(45, 38), kBluePixel);
  EXPECT_NE(At(31, 31), kBluePixel);

  // Clearing brings the plain desktop back.
  session->SendControl(Drawing(8, 0, 0, 0, 0));
  Update();
  EXPECT_EQ(session->framebuffer().Snapshot(), HostSimulator::Desktop(kW, kH, 5).pixels);
}

TEST_F(HostDrawingTest, AStillHostSendsOnlyWhatWasDrawnAndWhatWasCleared) {
  StartHost(true);
  // Freehand points in the session's first pen, joined into a stroke.
  session->SendControl(Drawing(1, 10, 0, 10, 0));
  session->SendControl(Drawing(1, 10, 0, 30, 0));
  session->SendControl(Drawing(2, 10, 10, 10, 30));
  session->SendControl(Drawing(1, 40, 0, 50, 0));  // a new stroke: not joined
  Update();
  EXPECT_EQ(At(20, 10), kRedPixel);
  EXPECT_EQ(At(50, 40), kRedPixel);
  EXPECT_NE(At(40, 25), kRedPixel);
  // Drawing off clears the host's drawings as well.
  session->SendControl(Drawing(11, 0, 0, 0, 0));
  Update();
  EXPECT_EQ(session->framebuffer().Snapshot(), HostSimulator::Desktop(kW, kH, 0).pixels);
}

}  // namespace
}  // namespace zarvik::protocol::testing
