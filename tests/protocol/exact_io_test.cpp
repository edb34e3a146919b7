#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session_fixture.h"
#include "zarvik/platform/messages.h"

namespace zarvik::protocol::testing {
namespace {

using ::testing::ElementsAre;
using zarvik::testing::RecordedMessage;

class ExactIoTest : public SessionFixture {};

TEST_F(ExactIoTest, ReadsCountOnTheirOwnStream) {
  host1.Send({1, 2, 3, 4, 5});
  host2.Send({9, 8, 7});
  uint8_t buf[5];
  session->ReadControlExact(buf, 2);
  session->ReadControlExact(buf, 3);  // the rest of the same frame
  EXPECT_THAT(std::vector<uint8_t>(buf, buf + 3), ElementsAre(3, 4, 5));
  session->ReadExact(buf, 3);
  EXPECT_THAT(std::vector<uint8_t>(buf, buf + 3), ElementsAre(9, 8, 7));
  EXPECT_EQ(session->controlReceived(), 5u);
  EXPECT_EQ(session->controlReceivedThisSecond(), 5u);
  EXPECT_EQ(session->updateReceived(), 3u);
  EXPECT_EQ(session->updateReceivedThisSecond(), 3u);

  session->OnByteRateTimer();
  EXPECT_EQ(session->controlReceivedThisSecond(), 0u);
  EXPECT_EQ(session->updateReceivedThisSecond(), 0u);
  EXPECT_EQ(session->controlReceived(), 5u);  // totals stay
  EXPECT_EQ(session->updateReceived(), 3u);
}

TEST_F(ExactIoTest, WritesGoFramedToTheirStreamAndCount) {
  session->WriteExact(Bytes{1, 2, 3});
  session->WriteInputExact(Bytes{4, 5});
  session->WriteExact(nullptr, 0);  // nothing at all
  EXPECT_EQ(host1.Recv(3), (Bytes{1, 2, 3}));
  EXPECT_EQ(host2.Recv(2), (Bytes{4, 5}));
  EXPECT_EQ(session->controlSent(), 3u);
  EXPECT_EQ(session->updateSent(), 2u);
}

TEST_F(ExactIoTest, ReadFailureThrowsAndClearsConnected) {
  session->connected = true;
  host1.sock.Close();
  uint8_t b;
  try {
    session->ReadControlExact(&b, 1);
    FAIL() << "no exception";
  } catch (const WarningException& e) {
    EXPECT_STREQ(e.message(), "ReadExact: Socket error while reading.");
  }
  EXPECT_FALSE(session->connected);
  EXPECT_EQ(session->controlReceived(), 0u);
  host2.sock.Close();
  EXPECT_THROW(session->ReadExact(&b, 1), WarningException);
}

TEST_F(ExactIoTest, ReadStringOfZeroReadsNothing) {
  host1.Send({'a', 'b'});
  char buf[4] = {'x', 'x', 'x', 'x'};
  session->ReadString(buf, 0);
  EXPECT_EQ(buf[0], '\0');
  session->ReadString(buf, 2);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(session->controlReceived(), 2u);
}

// A failed write requests the close (unless the session is being restored),
// does not throw, and still counts the bytes.
TEST_F(ExactIoTest, FailedWritesPostCloseUnlessRestoring) {
  ui.BuildWindows();
  session->connected = true;
  session->socket1().Close();
  session->socket2().Close();
  session->WriteExact(Bytes{1, 2, 3, 4});
  EXPECT_FALSE(session->connected);
  session->WriteInputExact(Bytes{1});
  EXPECT_THAT(frame.messages(), ElementsAre(RecordedMessage{platform::WM_CLOSE, 1, 0, false},
                                            RecordedMessage{platform::WM_CLOSE, 1, 0, false}));
  EXPECT_EQ(session->controlSent(), 4u);
  EXPECT_EQ(session->updateSent(), 1u);

  session->sessionRestore = true;
  session->WriteExact(Bytes{1});
  session->WriteInputExact(Bytes{1});
  EXPECT_EQ(frame.messages().size(), 2u);
  EXPECT_EQ(session->controlSent(), 5u);
  EXPECT_EQ(session->updateSent(), 2u);
}

TEST_F(ExactIoTest, BuffersGrowByStepWithSlack) {
  EXPECT_EQ(session->netBufferSize(), 4352u);  // grown for 4096 at creation
  session->EnsureNetBuffer(4000);
  EXPECT_EQ(session->netBufferSize(), 4352u);
  session->EnsureNetBuffer(4352);  // equal to the size: grows
  EXPECT_EQ(session->netBufferSize(), 4608u);
  EXPECT_EQ(session->dibBufferSize(), 0u);
  session->EnsureDibBuffer(100);
  EXPECT_EQ(session->dibBufferSize(), 356u);
  EXPECT_THROW(session->EnsureNetBuffer(kMaxBufferSize + 1), ErrorException);
  EXPECT_THROW(session->EnsureDibBuffer(size_t(1) << 40), ErrorException);
  EXPECT_EQ(session->netBufferSize(), 4608u);
}

TEST_F(ExactIoTest, KeepAliveOnBothStreamsButNotDuringClipboard) {
  session->OnKeepAliveTimer();
  EXPECT_EQ(host1.Recv(1), Bytes{31});
  EXPECT_EQ(host2.Recv(1), Bytes{31});
  session->clipboardSending = true;
  session->OnKeepAliveTimer();
  session->clipboardSending = false;
  session->WriteExact(Bytes{77});
  EXPECT_EQ(host1.Recv(1), Bytes{77});  // no keep-alive came first
  EXPECT_EQ(host2.Recv(1), Bytes{31});
}

}  // namespace
}  // namespace zarvik::protocol::testing
