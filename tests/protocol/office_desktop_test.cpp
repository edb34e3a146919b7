// The host simulator's office desktop: the same picture for a frame number,
// only the clock and the typing line change from frame to frame, and a
// viewer that follows it ends with the host's picture, pixel for pixel.
#include "zarvik/hostsim/office_desktop.h"

#include <gtest/gtest.h>

#include <thread>

#include "session_fixture.h"
#include "zarvik/framebuffer/encodings.h"
#include "zarvik/hostsim/host_simulator.h"
#include "zarvik/testing/wait.h"

namespace zarvik::protocol::testing {
namespace {

using hostsim::HostConfig;
using hostsim::HostSimulator;
using hostsim::OfficeDesktop;
using zarvik::testing::WaitUntil;

bool Inside(int x, int y, const fb::Rect& r) {
  return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

TEST(OfficeDesktopTest, AFrameIsTheSamePictureEveryTime) {
  const enc::Image a = OfficeDesktop::Draw(1024, 768, 37), b = OfficeDesktop::Draw(1024, 768, 37);
  ASSERT_EQ(a.pixels.size(), 1024u * 768u);
  EXPECT_EQ(a.pixels, b.pixels);
  // Not the gradients, which the default desktop still shows.
  EXPECT_NE(a.pixels, HostSimulator::Desktop(1024, 768, 37).pixels);
}

// Frame pairs: typing a character (with the clock still), a clock tick, the
// caret blinking once the line is typed, the typing round starting again,
// the clock's minute and day turning over; on the demo's size and on sizes
// where the windows crowd each other or hang off the screen.
TEST(OfficeDesktopTest, ConsecutiveFramesDifferOnlyInTheMovingAreas) {
  struct Case {
    int w, h;
    uint64_t frame;
  };
  const uint64_t round = OfficeDesktop::kTypingRound;
  for (const Case& c :
       {Case{1024, 768, 0}, Case{1024, 768, 1}, Case{1024, 768, round - 3},
        Case{1024, 768, round - 1}, Case{1024, 768, 119}, Case{1024, 768, 2 * 86400 - 1},
        Case{640, 480, 5}, Case{320, 200, 8}, Case{160, 120, 2 * round - 1}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " frame " +
                 std::to_string(c.frame));
    const enc::Image before = OfficeDesktop::Draw(c.w, c.h, c.frame);
    const enc::Image after = OfficeDesktop::Draw(c.w, c.h, c.frame + 1);
    const std::vector<fb::Rect> moving = OfficeDesktop::MovingAreas(c.w, c.h);
    long movingPixels = 0;
    for (const fb::Rect& r : moving) movingPixels += long(r.w) * r.h;
    // Small next to a screen of common size: the host sends only these.
    // (On a tiny one the clock alone is a good part of it.)
    if (c.w >= 640) {
      EXPECT_LE(movingPixels * 100, long(c.w) * c.h * 2);
    }
    long changed = 0, outside = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        if (before.at(x, y) == after.at(x, y)) continue;
        ++changed;
        bool in = false;
        for (const fb::Rect& r : moving) in = in || Inside(x, y, r);
        if (!in) ++outside;
      }
    EXPECT_GT(changed, 0) << "nothing moved";
    EXPECT_EQ(outside, 0) << "pixels changed outside the moving areas";
  }
}

TEST(OfficeDesktopTest, TheClockTicksEverySecondFrame) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "09:41:00"},        {1, "09:41:00"},   {2, "09:41:01"},
      {119, "09:41:59"},      {120, "09:42:00"}, {2 * (14 * 3600 + 19 * 60) - 1, "23:59:59"},
      {2 * 86400, "09:41:00"}};
  for (const auto& [frame, text] : cases) EXPECT_EQ(OfficeDesktop::ClockText(frame), text) << frame;
}

// A whole session: the viewer asks after each update and the host answers
// once its clock has moved on, with the areas that changed.
class OfficeSessionTest : public SessionFixture, public ::testing::WithParamInterface<int32_t> {
 protected:
  void TearDown() override {
    DestroySession();
    if (hostThread.joinable()) hostThread.join();
  }
  std::unique_ptr<HostSimulator> host;
  std::thread hostThread;
};

TEST_P(OfficeSessionTest, TheViewerEndsWithTheHostsDesktop) {
  constexpr int kW = 400, kH = 300;
  HostConfig config;
  config.authScheme = 1;
  config.width = kW;
  config.height = kH;
  config.scene = HostConfig::Scene::Office;
  config.officeTick = std::chrono::milliseconds(10);
  config.pushInterval = std::chrono::milliseconds(2);
  config.forcedEncoding = GetParam();
  host = std::make_unique<HostSimulator>(config);
  hostThread = std::thread([this] { host->Serve(host1.sock, host2.sock); });
  session->options().colourCount = 0;  // the host's 32-bit pixels: exact colours
  session->RunProtocol();

  // The clock passes a second (frames 0 to 2) and the line gets typed on:
  // several incremental updates of moving areas only.
  ASSERT_TRUE(
      WaitUntil([&] { return host->stats().frame >= 6 && host->stats().updatesSent >= 4; }));
  ASSERT_EQ(host->Command("freeze"), "ok");
  const uint64_t shownFrame = host->stats().frame;
  const enc::Image shown = host->DesktopNow();
  EXPECT_EQ(shown.pixels, OfficeDesktop::Draw(kW, kH, shownFrame).pixels) << "frame " << shownFrame;
  EXPECT_TRUE(WaitUntil([&] { return session->framebuffer().Snapshot() == shown.pixels; }))
      << "the viewer's picture is not the host's frame " << shownFrame;
  EXPECT_GE(session->updates().updatesHandled(), 4u);
}

INSTANTIATE_TEST_SUITE_P(LosslessEncodings, OfficeSessionTest,
                         ::testing::Values(fb::kEncodingRaw, fb::kEncodingHextile,
                                           fb::kEncodingZRLE));

}  // namespace
}  // namespace zarvik::protocol::testing
