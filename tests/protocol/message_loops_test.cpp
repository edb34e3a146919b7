#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "session_fixture.h"
#include "zarvik/common/log.h"
#include "zarvik/platform/messages.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/testing/wait.h"

namespace zarvik::protocol::testing {
namespace {

using zarvik::testing::ScratchDir;
using zarvik::testing::WaitUntil;

// Sessions past their handshake, fed server messages by the test.
class LoopTest : public SessionFixture {
 protected:
  Bytes RectHeader(uint16_t x, uint16_t y, uint16_t w, uint16_t h, int32_t enc) {
    ByteWriter bw;
    bw.BE16(x).BE16(y).BE16(w).BE16(h).BE32(uint32_t(enc));
    if (session->host().longRectHeaders()) bw.Zeros(4);
    return bw.Take();
  }
  // Message 4, a new desktop size: little-endian sizes, then the pixel
  // format with its colour maxima little-endian too.
  Bytes Resize(uint16_t w, uint16_t h) {
    Bytes resize = ByteWriter().U8(4).Zeros(3).LE16(w).LE16(h).Take();
    uint8_t pf[16];
    fb::PixelFormat::TrueColour32().Serialise(pf);
    for (int i = 4; i < 10; i += 2) std::swap(pf[i], pf[i + 1]);
    resize.insert(resize.end(), pf, pf + 16);
    Bytes tail = ByteWriter().LE32(0).U8(0).Take();
    resize.insert(resize.end(), tail.begin(), tail.end());
    return resize;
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
  // The host has read everything Start sent; the viewer counts a write once
  // its send has returned.
  ASSERT_TRUE(WaitUntil([&] { return session->control().sent() == startBytes; }));
  host2.Send(Update(0));
  Bytes u = Update(1);
  Bytes h = RectHeader(2, 1, 2, 2, 0);
  Bytes p = RawPixels(4, 0x00112233);
  u.insert(u.end(), h.begin(), h.end());
  u.insert(u.end(), p.begin(), p.end());
  const uint64_t sentBefore = session->control().sent();
  host2.Send(u);
  ExpectUpdateRequest();
  // The empty update asked for nothing: one request of 10 bytes in all (the
  // count grows once the send has returned).
  ASSERT_TRUE(WaitUntil([&] { return session->control().sent() >= sentBefore + 10; }));
  EXPECT_EQ(session->control().sent(), sentBefore + 10);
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
  ExpectUpdateRequest();
  auto px = session->framebuffer().Snapshot();
  EXPECT_EQ(px[0], 0xFF0000AAu);
  EXPECT_EQ(px[1], 0xFF0000ABu);
  EXPECT_FALSE(session->state().updateLoopEnded());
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
  ExpectUpdateRequest(false);
  EXPECT_EQ(session->framebuffer().width(), 24);
  EXPECT_EQ(session->framebuffer().height(), 12);
  // Had the loop gone on, the green rectangle would be at (0, 0) of the new
  // framebuffer.
  EXPECT_EQ(session->framebuffer().Snapshot()[0], fb::Framebuffer::kBackground);
}

// A rectangle of an encoding nobody decodes is reported once (the
// decoders' line) and the update goes on with the next header.
TEST_F(LoopTest, UnknownEncodingIsReportedOnceAndTheUpdateGoesOn) {
  ScratchDir logDir;
  Log::Get().SetLevel(0);
  Log::Get().SetMode(Log::kToFile);
  Log::Get().SetFile((logDir.path() / "log.txt").string(), false);
  Start();
  Bytes u = Update(2);
  for (const Bytes& part :
       {RectHeader(0, 0, 0, 0, 3), RectHeader(1, 0, 1, 1, 0), RawPixels(1, 0x00FF0000)}) {
    u.insert(u.end(), part.begin(), part.end());
  }
  host2.Send(u);
  ExpectUpdateRequest();
  EXPECT_EQ(session->framebuffer().Snapshot()[1], 0xFFFF0000u);
  Log::Get().SetMode(Log::kToDebug);
  const std::string log = zarvik::testing::ReadFile(logDir.path() / "log.txt");
  size_t lines = 0;
  for (size_t at = log.find("Unknown encoding 3 - not supported!"); at != std::string::npos;
       at = log.find("Unknown encoding 3 - not supported!", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << log;
}

TEST_F(LoopTest, LastRectangleEndsTheUpdate) {
  Start();
  Bytes u = Update(0xFFFF);  // "as many as follow"
  for (const Bytes& part :
       {RectHeader(3, 3, 1, 1, 0), RawPixels(1, 0x00010203), RectHeader(0, 0, 0, 0, -224)}) {
    u.insert(u.end(), part.begin(), part.end());
  }
  host2.Send(u);
  ExpectUpdateRequest();
  EXPECT_EQ(session->framebuffer().Snapshot()[3 * 16 + 3], 0xFF010203u);
  EXPECT_FALSE(session->state().updateLoopEnded());
}

// Input blocking is read by the session itself: a marker that the loop has
// read everything sent before it.
void SendMarker(HostStream& host, SessionState& state) {
  host.Send(Bytes{14, 1});
  ASSERT_TRUE(WaitUntil([&] { return state.inputBlocked(); }));
  host.Send(Bytes{14, 0});
  ASSERT_TRUE(WaitUntil([&] { return !state.inputBlocked(); }));
}

TEST_F(LoopTest, SkippedTypesByLengthAndUnknownTypesEndTheControlLoop) {
  Start();
  host1.Send(ByteWriter().U8(17).Zeros(3).BE32(5).Bytes("abcde", 5).Take());
  host1.Send(ByteWriter().U8(255).Zeros(3).BE32(0).Take());
  SendMarker(host1, session->state());
  EXPECT_EQ(host1.Recv(10), BuildFramebufferUpdateRequest(false, 0, 0, 16, 8));
  EXPECT_FALSE(session->state().controlLoopEnded());
  host1.Send(Bytes{1});
  ASSERT_TRUE(WaitUntil([&] { return session->state().controlLoopEnded(); }));
  EXPECT_FALSE(session->state().connected());
  // A loop that ends takes the session with it: no window is left standing
  // for a session whose stream is dead.
  EXPECT_TRUE(WaitUntil([&] { return Count(platform::WM_CLOSE, frame) == 1; }));
}

// Messages that a feature reads once it exists never end a session before:
// each is read to its end by its framing and dropped.
TEST_F(LoopTest, MessagesWithoutAReaderAreReadToTheirEndAndDropped) {
  ByteWriter processes;
  processes.U8(19).Zeros(3).BE32(0);
  for (const char* path : {"C:\\a.exe", "C:\\Windows\\b.exe"})
    processes.BE32(uint32_t(std::strlen(path))).Bytes(path, std::strlen(path)).BE32(7);
  processes.BE32(0);
  const std::vector<Bytes> messages = {
      ByteWriter().U8(15).Zeros(3).BE32(5).Bytes("hello", 5).Take(),  // chat text
      ByteWriter().U8(15).Zeros(3).BE32(0xFFFFFFFF).Take(),           // chat code, no text
      ByteWriter().U8(16).Zeros(3).BE32(3).Bytes("a^b", 3).Take(),    // information
      processes.Take(),                                               // process list
      ByteWriter().U8(3).Zeros(3).BE32(2).Bytes("hi", 2).Take(),      // clipboard text
      ByteWriter().U8(33).U8(0).LE64(3).Bytes("PK!", 3).Take(),       // a print job
      Bytes{6, 1},
      Bytes{8, 0},
      Bytes{9, 0},
      Bytes{25, 1},
      ByteWriter().U8(11).Zeros(7).Take(),
      ByteWriter().U8(12).Zeros(7).Take(),
      ByteWriter().U8(13).Zeros(7).Take(),
      ByteWriter().U8(38).Zeros(7).Take(),
      ByteWriter().U8(41).U8(1).Zeros(6).Take(),
      Bytes{2},
      Bytes{26, 3},
      ByteWriter().U8(39).U8(1).Zeros(2).LE32(32512).Take(),
      Bytes{40, 2, 0, 0}};
  Start();
  for (const Bytes& m : messages) {
    host1.Send(m);
    SendMarker(host1, session->state());
    // Unblocking asks for a full update.
    EXPECT_EQ(host1.Recv(10), BuildFramebufferUpdateRequest(false, 0, 0, 16, 8));
    ASSERT_FALSE(session->state().controlLoopEnded()) << "type " << int(m[0]);
  }
  EXPECT_EQ(Count(platform::WM_CLOSE, frame), 0u);
}

TEST_F(LoopTest, TypeZeroOnTheControlStreamEndsTheSession) {
  Start();
  host1.Send(Bytes{0});
  ASSERT_TRUE(WaitUntil([&] { return session->state().controlLoopEnded(); }));
  EXPECT_TRUE(WaitUntil([&] { return Count(platform::WM_CLOSE, frame) == 1; }));
}

// A message that is only skipped has no size limit: it is read past a piece
// at a time, however long, and the loop goes on in step.
TEST_F(LoopTest, LongSkippedMessageIsReadPastInPieces) {
  Start();
  constexpr uint32_t kLength = 80u << 20;  // longer than any message kept whole
  host1.Send(ByteWriter().U8(20).Zeros(3).BE32(kLength).Take());
  const Bytes piece(1 << 20, 0x5A);
  for (uint32_t sent = 0; sent < kLength; sent += uint32_t(piece.size())) host1.Send(piece);
  SendMarker(host1, session->state());
  EXPECT_FALSE(session->state().controlLoopEnded());
  EXPECT_LT(session->control().netBufferSize(), 1u << 20);
  EXPECT_EQ(Count(platform::WM_CLOSE, frame), 0u);
}

TEST_F(LoopTest, SmallServerMessages) {
  Start();
  host1.Send(Bytes{14, 1});
  ASSERT_TRUE(WaitUntil([&] { return session->state().inputBlocked(); }));
  host1.Send(Bytes{14, 0});
  EXPECT_EQ(host1.Recv(10), BuildFramebufferUpdateRequest(false, 0, 0, 16, 8));
  EXPECT_FALSE(session->state().inputBlocked());
  host1.Send(Bytes{5, 7, 1, 0, 0x01, 0x02, 0, 0});  // mode update
  EXPECT_EQ(host1.Recv(10), BuildFramebufferUpdateRequest(false, 0, 0, 16, 8));
  const ServerMode mode = session->state().serverMode();
  EXPECT_EQ(mode.a, 7);
  EXPECT_TRUE(mode.b);
  EXPECT_EQ(mode.c, 0x0102);
  EXPECT_TRUE(mode.driverMode);
}

// A new desktop size takes effect at once, whichever stream brings it (message
// 4 on the control stream, the desktop-size rectangle on the update stream):
// before any further update the framebuffer has the new size and the frame is
// refitted, and the next request asks for the whole new desktop afresh.
class DesktopResizeTest : public LoopTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DesktopResizeTest, TheNextRequestIsAFullOneForTheNewSize) {
  const bool onControlStream = GetParam();
  Start();
  const int fitsBefore = ui.fits();
  if (onControlStream) {
    const Bytes resize = Resize(32, 20);
    host1.Send(resize);
    // Input unblocked asks for a full update too: whatever comes first must
    // already be for the new size.
    SendMarker(host1, session->state());
  } else {
    Bytes u = Update(1);
    Bytes h = RectHeader(0, 0, 32, 20, -223);
    u.insert(u.end(), h.begin(), h.end());
    host2.Send(u);
  }
  EXPECT_EQ(host1.Recv(10), BuildFramebufferUpdateRequest(false, 0, 0, 32, 20));
  EXPECT_EQ(session->framebuffer().width(), 32);
  EXPECT_EQ(session->framebuffer().height(), 20);
  EXPECT_EQ(session->state().desktopWidth(), 32);
  EXPECT_EQ(session->state().desktopHeight(), 20);
  EXPECT_GT(ui.fits(), fitsBefore);
  auto px = session->framebuffer().Snapshot();
  EXPECT_EQ(px.size(), 32u * 20u);
  EXPECT_EQ(px[19 * 32 + 31], fb::Framebuffer::kBackground);
  // The next update draws into the new area.
  Bytes u = Update(1);
  Bytes h = RectHeader(31, 19, 1, 1, 0);
  Bytes p = RawPixels(1, 0x00ABCDEF);
  u.insert(u.end(), h.begin(), h.end());
  u.insert(u.end(), p.begin(), p.end());
  host2.Send(u);
  ASSERT_TRUE(WaitForUpdates(*session, onControlStream ? 1 : 2));
  EXPECT_EQ(session->framebuffer().Snapshot()[19 * 32 + 31], 0xFFABCDEFu);
}

// Message 4 arrives while an update of the old size is half read: the
// framebuffer changes at once, the rest of the update is clipped to it, and
// the session goes on with requests for the new size.
TEST_F(LoopTest, ResizeInTheMiddleOfAnUpdateClipsTheRestOfIt) {
  Start();
  Bytes u = Update(1);
  Bytes h = RectHeader(0, 0, 16, 8, 0);
  Bytes first = RawPixels(64, 0x00123456);  // rows 0 to 3
  u.insert(u.end(), h.begin(), h.end());
  u.insert(u.end(), first.begin(), first.end());
  host2.Send(u);
  const Bytes resize = Resize(8, 4);
  const uint64_t sentBefore = session->control().sent();
  host1.Send(resize);
  // The full request is out before the update is: the two cannot cross.
  ASSERT_TRUE(WaitUntil([&] { return session->control().sent() >= sentBefore + 10; }));
  EXPECT_EQ(session->framebuffer().width(), 8);
  host2.Send(RawPixels(64, 0x00654321));  // rows 4 to 7: outside the new desktop
  EXPECT_EQ(host1.Recv(10), BuildFramebufferUpdateRequest(false, 0, 0, 8, 4));
  EXPECT_EQ(host1.Recv(10), BuildFramebufferUpdateRequest(true, 0, 0, 8, 4));
  ASSERT_TRUE(WaitForUpdates(*session, 1));
  EXPECT_FALSE(session->state().updateLoopEnded());
  const auto px = session->framebuffer().Snapshot();
  ASSERT_EQ(px.size(), 8u * 4u);
  for (uint32_t p : px) EXPECT_TRUE(p == fb::Framebuffer::kBackground || p == 0xFF123456u) << p;
}

INSTANTIATE_TEST_SUITE_P(BothStreams, DesktopResizeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "ControlMessage" : "UpdateRectangle");
                         });

// The framing of every control-stream type, written out here from the
// message layouts so that a wrong entry in the vocabulary table shows.
TEST(FramingTest, EveryControlTypeHasItsFraming) {
  const struct {
    std::vector<int> types;
    Framing kind;
    size_t size;
  } cases[] = {
      {{0, 1}, Framing::kUnknown, 0},
      {{2}, Framing::kFixed, 1},
      {{4}, Framing::kFixed, 29},
      {{6, 7, 8, 9, 14, 25, 26}, Framing::kFixed, 2},
      {{40}, Framing::kFixed, 4},
      {{5, 11, 12, 13, 38, 39, 41}, Framing::kFixed, 8},
      {{15}, Framing::kChat, 0},
      {{19}, Framing::kProcessList, 0},
      {{33}, Framing::kPrintJob, 0},
      {{3, 10, 16, 17, 18, 20, 24, 27, 32, 34, 37, 42, 200, 255}, Framing::kLength, 0},
  };
  for (const auto& c : cases)
    for (int type : c.types) {
      const MessageFraming f = FramingOf(uint8_t(type));
      EXPECT_EQ(f.kind, c.kind) << type;
      EXPECT_EQ(f.size, c.size) << type;
    }
}

// The host's report and the technician's choice are one value each; the
// later is the mode, and a capture-mode report keeps the chosen values.
TEST(ServerModeTest, TheLaterOfReportAndChoiceIsTheMode) {
  SessionState st;
  st.ReportServerMode({1, false, 5, true});
  st.ChooseServerMode({0, true, 700, false});
  ServerMode m = st.serverMode();
  EXPECT_EQ(m.a, 0);
  EXPECT_TRUE(m.b);
  EXPECT_EQ(m.c, 700);
  EXPECT_FALSE(m.driverMode);
  st.ReportDriverMode(true);  // message 7
  m = st.serverMode();
  EXPECT_EQ(m.c, 700);
  EXPECT_TRUE(m.b);
  EXPECT_TRUE(m.driverMode);
  st.ReportServerMode({2, false, 65535, false});  // message 5
  m = st.serverMode();
  EXPECT_EQ(m.a, 2);
  EXPECT_FALSE(m.b);
  EXPECT_EQ(m.c, 65535);
  EXPECT_FALSE(m.driverMode);
}

TEST_F(LoopTest, SocketFailurePostsCloseWithoutQuit) {
  Start();
  host1.sock.Close();
  host2.sock.Close();
  ASSERT_TRUE(WaitUntil(
      [&] { return session->state().controlLoopEnded() && session->state().updateLoopEnded(); }));
  EXPECT_EQ(Count(platform::WM_CLOSE, frame), 2u);  // one from each loop
  for (const auto& m : frame.messages())
    if (m.message == platform::WM_CLOSE) {
      EXPECT_EQ(m.wParam, 1u);
    }
}

TEST_F(LoopTest, SessionRestoreEndsTheLoopsWithoutClosing) {
  Start();
  session->state().SetSessionRestore(true);
  host1.sock.Close();
  host2.sock.Close();
  ASSERT_TRUE(WaitUntil(
      [&] { return session->state().controlLoopEnded() && session->state().updateLoopEnded(); }));
  EXPECT_EQ(Count(platform::WM_CLOSE, frame), 0u);
}

TEST_F(LoopTest, UserCloseSendsQuitAndFailureCloseDoesNot) {
  Start();
  session->SendQuit(true);
  EXPECT_EQ(host1.Recv(1), Bytes{37});
  ASSERT_TRUE(WaitUntil(
      [&] { return session->state().controlLoopEnded() && session->state().updateLoopEnded(); }));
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
  DestroySession();
  SUCCEED();
}

}  // namespace
}  // namespace zarvik::protocol::testing
