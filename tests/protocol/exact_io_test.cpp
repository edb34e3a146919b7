#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session_fixture.h"
#include "zarvik/platform/messages.h"
#include "zarvik/testing/wait.h"

namespace zarvik::protocol::testing {
namespace {

using ::testing::ElementsAre;
using zarvik::testing::RecordedMessage;

class ExactIoTest : public SessionFixture {};

TEST_F(ExactIoTest, ReadsCountOnTheirOwnStream) {
  host1.Send({1, 2, 3, 4, 5});
  host2.Send({9, 8, 7});
  uint8_t buf[5];
  session->control().ReadControlExact(buf, 2);
  session->control().ReadControlExact(buf, 3);  // the rest of the same frame
  // The second read starts at buf again and overwrites the 1 and 2 of the first.
  EXPECT_THAT(std::vector<uint8_t>(buf, buf + 3), ElementsAre(3, 4, 5));
  session->updates().ReadExact(buf, 3);
  EXPECT_THAT(std::vector<uint8_t>(buf, buf + 3), ElementsAre(9, 8, 7));
  EXPECT_EQ(session->control().received(), 5u);
  EXPECT_EQ(session->control().receivedThisSecond(), 5u);
  EXPECT_EQ(session->updates().received(), 3u);
  EXPECT_EQ(session->updates().receivedThisSecond(), 3u);

  // The timer ends a one-second period: it clears the per-second counts of both streams and leaves
  // the totals alone.
  session->OnByteRateTimer();
  EXPECT_EQ(session->control().receivedThisSecond(), 0u);
  EXPECT_EQ(session->updates().receivedThisSecond(), 0u);
  EXPECT_EQ(session->control().received(), 5u);  // totals stay
  EXPECT_EQ(session->updates().received(), 3u);
}

TEST_F(ExactIoTest, ViewsOfTheUpdateStreamCountAndFailAsReads) {
  host2.Send({9, 8, 7, 6});
  uint8_t b;
  session->updates().ReadExact(&b, 1);
  const uint8_t* piece = nullptr;
  size_t n = session->updates().ReadExactView(&piece, 100);
  EXPECT_EQ(std::vector<uint8_t>(piece, piece + n), (Bytes{8, 7, 6}));
  EXPECT_EQ(session->updates().received(), 4u);
  EXPECT_EQ(session->updates().receivedThisSecond(), 4u);
  session->state().SetConnected(true);
  host2.sock.Close();
  EXPECT_THROW(session->updates().ReadExactView(&piece, 1), WarningException);
  EXPECT_FALSE(session->state().connected());
  EXPECT_EQ(session->updates().received(), 4u);
}

TEST_F(ExactIoTest, WritesGoFramedToTheirStreamAndCount) {
  session->WriteExact(Bytes{1, 2, 3});
  session->updates().WriteInputExact(Bytes{4, 5});
  session->control().WriteExact(nullptr, 0);  // nothing at all
  EXPECT_EQ(host1.Recv(3), (Bytes{1, 2, 3}));
  EXPECT_EQ(host2.Recv(2), (Bytes{4, 5}));
  // Only the payload is counted, without framing, and the empty write adds nothing.
  EXPECT_EQ(session->control().sent(), 3u);
  EXPECT_EQ(session->updates().sent(), 2u);
}

TEST_F(ExactIoTest, ReadFailureThrowsAndClearsConnected) {
  session->state().SetConnected(true);
  host1.sock.Close();
  uint8_t b;
  try {
    session->control().ReadControlExact(&b, 1);
    FAIL() << "no exception";
  } catch (const WarningException& e) {
    EXPECT_STREQ(e.message(), "ReadExact: Socket error while reading.");
  }
  EXPECT_FALSE(session->state().connected());
  // A failed read adds nothing to the total, unlike a failed write.
  EXPECT_EQ(session->control().received(), 0u);
  host2.sock.Close();
  EXPECT_THROW(session->updates().ReadExact(&b, 1), WarningException);
}

TEST_F(ExactIoTest, ReadStringOfZeroReadsNothing) {
  host1.Send({'a', 'b'});
  // Filled with x so that the terminator is seen to come from ReadString. It writes one byte more
  // than the count, so a read of 2 needs room for 3. The zero-length read must leave the 'a' for
  // the next one.
  char buf[4] = {'x', 'x', 'x', 'x'};
  session->control().ReadString(buf, 0);
  EXPECT_EQ(buf[0], '\0');
  session->control().ReadString(buf, 2);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(session->control().received(), 2u);
}

// A failed write requests the close (unless the session is being restored),
// does not throw, and still counts the bytes.  The writers fail on their own
// threads, so the close request comes once each has tried.
TEST_F(ExactIoTest, FailedWritesPostCloseUnlessRestoring) {
  ui.BuildWindows();
  session->state().SetConnected(true);
  session->socket1().Close();
  session->socket2().Close();
  EXPECT_TRUE(session->WriteExact(Bytes{1, 2, 3, 4}));  // queued: the writer finds out
  // The writer marks itself failed, then tells the session.
  ASSERT_TRUE(zarvik::testing::WaitUntil(
      [&] { return session->control().writer().failed() && !session->state().connected(); }));
  session->updates().WriteInputExact(Bytes{1});
  ASSERT_TRUE(zarvik::testing::WaitUntil([&] { return frame.messages().size() == 2; }));
  EXPECT_THAT(frame.messages(), ElementsAre(RecordedMessage{platform::WM_CLOSE, 1, 0, false},
                                            RecordedMessage{platform::WM_CLOSE, 1, 0, false}));
  EXPECT_EQ(session->control().sent(), 4u);
  EXPECT_EQ(session->updates().sent(), 1u);
  // A failed stream takes nothing more.
  EXPECT_FALSE(session->WriteExact(Bytes{1}));
  EXPECT_FALSE(session->updates().WriteInputExact(Bytes{1}));
  EXPECT_EQ(frame.messages().size(), 2u);
  EXPECT_EQ(session->control().sent(), 5u);
  EXPECT_EQ(session->updates().sent(), 2u);
}

// While session restore is on, a failure asks for no close.
TEST_F(ExactIoTest, FailedWritesDuringRestorePostNothing) {
  ui.BuildWindows();
  session->state().SetSessionRestore(true);
  session->socket1().Close();
  session->WriteExact(Bytes{1});
  ASSERT_TRUE(zarvik::testing::WaitUntil([&] { return session->control().writer().failed(); }));
  EXPECT_TRUE(frame.messages().empty());
}

TEST_F(ExactIoTest, NetworkBufferGrowsByStepWithSlack) {
  protocol::ControlChannel& c = session->control();
  EXPECT_EQ(c.netBufferSize(), 4352u);  // grown for 4096 at creation
  // A request below the current size changes nothing. One that reaches it grows the buffer to the
  // request plus 256: 4096 became 4352, and 4352 becomes 4608. A request above kMaxBufferSize
  // throws before the size changes.
  c.EnsureNetBuffer(4000);
  EXPECT_EQ(c.netBufferSize(), 4352u);
  c.EnsureNetBuffer(4352);  // equal to the size: grows
  EXPECT_EQ(c.netBufferSize(), 4608u);
  EXPECT_THROW(c.EnsureNetBuffer(kMaxBufferSize + 1), ErrorException);
  EXPECT_EQ(c.netBufferSize(), 4608u);
}

// The control keep-alive stays out while a clipboard text is on its way:
// the host stops reading, so a large text stays queued behind its first
// frame, and the timer sends the keep-alive on the update stream only.
TEST_F(ExactIoTest, KeepAliveOnBothStreamsButNotDuringClipboard) {
  session->OnKeepAliveTimer();
  EXPECT_EQ(host1.Recv(1), Bytes{31});
  EXPECT_EQ(host2.Recv(1), Bytes{31});
  const std::string big(32 << 20, 'x');
  ASSERT_TRUE(session->SendClientCutText(big));
  ASSERT_TRUE(session->control().writer().Holds(OutKind::kClipboardText));
  session->OnKeepAliveTimer();
  session->WriteExact(Bytes{77});
  const Bytes text = host1.Recv(8 + big.size());
  EXPECT_EQ(text[0], 6);
  EXPECT_EQ(host1.Recv(1), Bytes{77});  // no keep-alive came between
  EXPECT_EQ(host2.Recv(1), Bytes{31});
}

}  // namespace
}  // namespace zarvik::protocol::testing
