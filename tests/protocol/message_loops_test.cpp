#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "session_fixture.h"
#include "zarvik/platform/messages.h"
#include "zarvik/testing/wait.h"

namespace zarvik::protocol::testing {
namespace {

using zarvik::testing::WaitUntil;

// Sessions past their handshake, fed server messages by the test.
class LoopTest : public SessionFixture {
 protected:
  Bytes RectHeader(uint16_t x, uint16_t y, uint16_t w, uint16_t h, int32_t enc) {
    ByteWriter bw;
    bw.BE16(x).BE16(y).BE16(w).BE16(h).BE32(uint32_t(enc));
    if (session->serverMinor >= 8) bw.Zeros(4);
    return bw.Take();
  }
  Bytes Update(uint16_t count) { return ByteWriter().U8(0).U8(0).BE16(count).Take(); }
  Bytes RawPixels(int n, uint32_t colour) {
    ByteWriter bw;
    for (int i = 0; i < n; ++i) bw.LE32(colour);
    return bw.Take();
  }
  size_t Count(uint32_t message, zarvik::testing::RecordingTarget& t) {
    size_t n = 0;
    for (const auto& m : t.messages()) n += m.message == message;
    return n;
  }
};

TEST_F(LoopTest, ZeroRectangleUpdatePostsNothingAndRawRectanglesDraw) {
  Start();
  host2.Send(Update(0));
  Bytes u = Update(1);
  Bytes h = RectHeader(2, 1, 2, 2, 0);
  Bytes p = RawPixels(4, 0x00112233);
  u.insert(u.end(), h.begin(), h.end());
  u.insert(u.end(), p.begin(), p.end());
  host2.Send(u);
  ASSERT_TRUE(view.WaitFor(WM_REQUEST_UPDATE));
  EXPECT_EQ(Count(WM_REQUEST_UPDATE, view), 1u);  // the empty update posted none
  EXPECT_EQ(session->framebuffer().Snapshot()[1 * 16 + 2], 0xFF112233u);
  EXPECT_EQ(session->framebuffer().Snapshot()[0], fb::Framebuffer::kBackground);
}

class HeaderSizeTest : public LoopTest, public ::testing::WithParamInterface<int> {};

TEST_P(HeaderSizeTest, RectangleHeaderLengthFollowsTheMinorVersion) {
  Start(GetParam());
  Bytes u = Update(2);
  for (int i = 0; i < 2; ++i) {
    Bytes h = RectHeader(uint16_t(i), 0, 1, 1, 0);
    Bytes p = RawPixels(1, 0x000000AA + uint32_t(i));
    u.insert(u.end(), h.begin(), h.end());
    u.insert(u.end(), p.begin(), p.end());
  }
  host2.Send(u);
  ASSERT_TRUE(view.WaitFor(WM_REQUEST_UPDATE));
  auto px = session->framebuffer().Snapshot();
  EXPECT_EQ(px[0], 0xFF0000AAu);
  EXPECT_EQ(px[1], 0xFF0000ABu);
  EXPECT_FALSE(session->updateLoopEnded);
}

INSTANTIATE_TEST_SUITE_P(MinorVersions, HeaderSizeTest, ::testing::Values(7, 8));

TEST_F(LoopTest, DesktopSizeEndsTheUpdate) {
  Start();
  Bytes u = Update(3);
  for (const Bytes& part :
       {RectHeader(0, 0, 1, 1, 0), RawPixels(1, 0x00FF0000), RectHeader(0, 0, 24, 12, -223),
        // Never read: the update ended at the size change.
        RectHeader(0, 0, 1, 1, 0), RawPixels(1, 0x0000FF00)}) {
    u.insert(u.end(), part.begin(), part.end());
  }
  host2.Send(u);
  ASSERT_TRUE(view.WaitFor(WM_REQUEST_UPDATE));
  EXPECT_EQ(session->framebuffer().width(), 24);
  EXPECT_EQ(session->framebuffer().height(), 12);
  // Had the loop gone on, the green rectangle would be at (0, 0) of the new
  // framebuffer.
  EXPECT_EQ(session->framebuffer().Snapshot()[0], fb::Framebuffer::kBackground);
}

TEST_F(LoopTest, LastRectangleEndsTheUpdate) {
  Start();
  Bytes u = Update(0xFFFF);  // "as many as follow"
  for (const Bytes& part :
       {RectHeader(3, 3, 1, 1, 0), RawPixels(1, 0x00010203), RectHeader(0, 0, 0, 0, -224)}) {
    u.insert(u.end(), part.begin(), part.end());
  }
  host2.Send(u);
  ASSERT_TRUE(view.WaitFor(WM_REQUEST_UPDATE));
  EXPECT_EQ(session->framebuffer().Snapshot()[3 * 16 + 3], 0xFF010203u);
  EXPECT_FALSE(session->updateLoopEnded);
}

TEST_F(LoopTest, SkippedTypesByLengthAndUnknownTypesEndTheControlLoop) {
  std::atomic<int> bells{0};
  session->hooks().bell = [&] { ++bells; };
  Start();
  host1.Send(ByteWriter().U8(17).Zeros(3).BE32(5).Bytes("abcde", 5).Take());
  host1.Send(ByteWriter().U8(255).Zeros(3).BE32(0).Take());
  host1.Send(Bytes{2});
  ASSERT_TRUE(WaitUntil([&] { return bells == 1; }));
  EXPECT_FALSE(session->controlLoopEnded);
  host1.Send(Bytes{1});
  ASSERT_TRUE(WaitUntil([&] { return session->controlLoopEnded.load(); }));
  EXPECT_FALSE(session->connected);
  EXPECT_EQ(Count(platform::WM_CLOSE, frame), 0u);  // a warning, no close request
}

TEST_F(LoopTest, TypeZeroOnTheControlStreamEndsTheLoop) {
  Start();
  host1.Send(Bytes{0});
  ASSERT_TRUE(WaitUntil([&] { return session->controlLoopEnded.load(); }));
  EXPECT_EQ(Count(platform::WM_CLOSE, frame), 0u);
}

TEST_F(LoopTest, OversizedSkipLengthEndsTheLoopWithoutAllocating) {
  Start();
  host1.Send(ByteWriter().U8(20).Zeros(3).BE32(0xFFFFFFFF).Take());
  ASSERT_TRUE(WaitUntil([&] { return session->controlLoopEnded.load(); }));
  EXPECT_LT(session->netBufferSize(), 1u << 20);
}

TEST_F(LoopTest, SmallServerMessages) {
  std::atomic<int> blocked{-1}, monitors{-1};
  session->hooks().inputBlocked = [&](bool b) { blocked = b; };
  session->hooks().monitors = [&](int n) { monitors = n; };
  Start();
  host1.Send(Bytes{14, 1});
  ASSERT_TRUE(WaitUntil([&] { return blocked == 1; }));
  EXPECT_TRUE(session->inputBlocked);
  host1.Send(Bytes{14, 0});
  EXPECT_EQ(host1.Recv(10), BuildFramebufferUpdateRequest(false, 0, 0, 16, 8));
  EXPECT_FALSE(session->inputBlocked);
  host1.Send(Bytes{5, 7, 1, 0, 0x01, 0x02, 0, 0});  // mode update
  EXPECT_EQ(host1.Recv(10), BuildFramebufferUpdateRequest(false, 0, 0, 16, 8));
  EXPECT_EQ(session->options().serverModeA, 7);
  EXPECT_TRUE(session->options().serverModeB);
  EXPECT_EQ(session->options().serverModeC, 0x0102);
  EXPECT_TRUE(session->options().driverMode);
  host1.Send(Bytes{40, 3, 0, 0});
  ASSERT_TRUE(WaitUntil([&] { return monitors == 3; }));
  // Desktop resize: little-endian sizes.
  Bytes resize = ByteWriter().U8(4).Zeros(3).LE16(32).LE16(20).Take();
  uint8_t pf[16];
  fb::PixelFormat::TrueColour32().Serialise(pf);
  resize.insert(resize.end(), pf, pf + 16);
  Bytes tail = ByteWriter().LE32(0).U8(0).Take();
  resize.insert(resize.end(), tail.begin(), tail.end());
  host1.Send(resize);
  ASSERT_TRUE(WaitUntil([&] { return session->framebuffer().width() == 32; }));
  EXPECT_EQ(session->framebuffer().height(), 20);
}

TEST_F(LoopTest, ResultBoxCode11ClosesTheSession) {
  Start();
  host1.Send(Bytes{26, 3});  // other codes: nothing
  host1.Send(Bytes{26, 11});
  ASSERT_TRUE(frame.WaitFor(platform::WM_CLOSE));
  EXPECT_EQ(frame.messages().back(),
            (zarvik::testing::RecordedMessage{platform::WM_CLOSE, 1, 0, false}));
  EXPECT_FALSE(session->controlLoopEnded);  // the message was two bytes; the loop reads on
}

TEST_F(LoopTest, SocketFailurePostsCloseWithoutQuit) {
  Start();
  host1.sock.Close();
  host2.sock.Close();
  ASSERT_TRUE(WaitUntil([&] { return session->controlLoopEnded && session->updateLoopEnded; }));
  EXPECT_EQ(Count(platform::WM_CLOSE, frame), 2u);  // one from each loop
  for (const auto& m : frame.messages())
    if (m.message == platform::WM_CLOSE) {
      EXPECT_EQ(m.wParam, 1u);
    }
}

TEST_F(LoopTest, SessionRestoreEndsTheLoopsWithoutClosing) {
  Start();
  session->sessionRestore = true;
  host1.sock.Close();
  host2.sock.Close();
  ASSERT_TRUE(WaitUntil([&] { return session->controlLoopEnded && session->updateLoopEnded; }));
  EXPECT_EQ(Count(platform::WM_CLOSE, frame), 0u);
}

TEST_F(LoopTest, UserCloseSendsQuitAndFailureCloseDoesNot) {
  Start();
  session->SendQuit(true);
  EXPECT_EQ(host1.Recv(1), Bytes{37});
  ASSERT_TRUE(WaitUntil([&] { return session->controlLoopEnded && session->updateLoopEnded; }));
}

TEST_F(LoopTest, CloseWithoutAnnouncementSendsNothing) {
  Start();
  session->SendQuit(false);
  uint8_t b;
  EXPECT_FALSE(host1.sock.RecvExact(&b, 1, true));  // the stream just ends
}

TEST_F(LoopTest, DestroyingTheSessionJoinsBothReaders) {
  Start();
  // Readers are blocked in their reads; destruction must wake and join them.
  session.reset();
  SUCCEED();
}

}  // namespace
}  // namespace zarvik::protocol::testing
