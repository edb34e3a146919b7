/*
 * Checks over loopback how client sockets connect, fail, trace and read. Tests that need a
 * listener of their own bind port 0 and ask getsockname which port the system chose, while those
 * about reading use a ready LoopbackPair. Failures are reported through GetLastSocketError, so it
 * is read straight after the call under test, and some tests clear it first. Calls written as
 * Socket::SendExact or Socket::RecvExact pick the base class's version explicitly. The timing
 * checks use ranges, since a loaded machine can add delay.
 */
#include "zarvik/transport/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "loopback_pair.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::transport {
namespace {

using testing::LoopbackPair;

std::vector<std::string> DecodedTrace(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::string content = zarvik::testing::ReadFile(path);
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find("\r\n", start);
    // A last line without a terminator runs to the end of the content; start then lands beyond the
    // size and the loop ends.
    if (end == std::string::npos) end = content.size();
    auto line = DecodeTraceLine(std::string_view(content).substr(start, end - start));
    EXPECT_TRUE(line.has_value());
    // Drop the time stamp and separator.
    if (line) lines.push_back(line->substr(line->find(" : ") + 3));
    start = end + 2;
  }
  return lines;
}

TEST(SocketTest, ConnectToClosedPortIsRefusedQuicklyAndLeavesSocketOpenAndBlocking) {
  int port = testing::ClosedPort();
  Socket s;
  ASSERT_TRUE(s.Create());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.Connect("127.0.0.1", port));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(GetLastSocketError(), WSAECONNREFUSED);
  EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
  ASSERT_GE(s.descriptor(), 0);
  // A failed connect must hand the descriptor back in blocking mode, or later reads and writes on
  // it would return early instead of waiting.
  EXPECT_EQ(fcntl(s.descriptor(), F_GETFL) & O_NONBLOCK, 0);
}

// A listener whose accept queue is full drops further handshakes, so the
// connect gets no answer at all and must give up after its two seconds.
TEST(SocketTest, ConnectWithoutAnswerTimesOutAfterTwoSeconds) {
  Socket listener;
  ASSERT_TRUE(listener.Create());
  ASSERT_TRUE(listener.Bind(0, "127.0.0.1"));
  // Linux still queues a connection with a backlog of 0, so the first connects may succeed
  // although nobody accepts them.
  ASSERT_TRUE(listener.Listen(0));
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  getsockname(listener.descriptor(), reinterpret_cast<sockaddr*>(&sin), &len);
  int port = ntohs(sin.sin_port);
  // Keeps every earlier socket open; closing one could disturb the full queue the next attempt
  // depends on.
  std::vector<std::unique_ptr<Socket>> fillers;
  bool timedOut = false;
  // How many connects fit is up to the kernel, so up to four are tried and the first that fails
  // has to be the timeout.
  for (int i = 0; i < 4 && !timedOut; ++i) {
    auto s = std::make_unique<Socket>();
    ASSERT_TRUE(s->Create());
    auto start = std::chrono::steady_clock::now();
    bool ok = s->Connect("127.0.0.1", port);
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (!ok) {
      EXPECT_EQ(GetLastSocketError(), WSAETIMEDOUT);
      EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
      EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
      EXPECT_GE(s->descriptor(), 0);
      EXPECT_EQ(fcntl(s->descriptor(), F_GETFL) & O_NONBLOCK, 0);
      timedOut = true;
    }
    fillers.push_back(std::move(s));
  }
  EXPECT_TRUE(timedOut) << "the full accept queue still answered";
}

TEST(SocketTest, ConnectAndBindRejectUnresolvableHosts) {
  Socket s;
  ASSERT_TRUE(s.Create());
  // Cleared before each call, so that the WSAEINVAL seen afterwards comes from that call and not
  // from an earlier one.
  SetLastSocketError(0);
  EXPECT_FALSE(s.Connect("no-such-host.invalid", 80));
  EXPECT_EQ(GetLastSocketError(), WSAEINVAL);
  SetLastSocketError(0);
  EXPECT_FALSE(s.Bind(0, "no-such-host.invalid"));
  EXPECT_EQ(GetLastSocketError(), WSAEINVAL);
}

TEST(SocketTest, ResolveHost) {
  EXPECT_EQ(ResolveHost("127.0.0.1"), htonl(0x7F000001));
  EXPECT_EQ(ResolveHost("localhost"), htonl(0x7F000001));
  EXPECT_EQ(ResolveHost("no-such-host.invalid"), INADDR_NONE);
}

TEST(SocketTest, ConnectSetsAbortiveLingerAndTraces) {
  zarvik::testing::ScratchDir dir;
  blastsock client;
  ASSERT_TRUE(client.OpenLog((dir / "sock.log").string()));
  EXPECT_FALSE(client.OpenLog((dir / "other.log").string()));  // only one log per socket
  Socket listener;
  ASSERT_TRUE(listener.Create());
  ASSERT_TRUE(listener.Bind(0, "127.0.0.1"));
  // No accept is needed: the kernel completes the handshake for a queued connection, which is
  // enough for Connect to succeed.
  ASSERT_TRUE(listener.Listen(1));
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  getsockname(listener.descriptor(), reinterpret_cast<sockaddr*>(&sin), &len);
  ASSERT_TRUE(client.Create());
  ASSERT_TRUE(client.Connect("127.0.0.1", ntohs(sin.sin_port)));
  linger lg{};
  len = sizeof lg;
  ASSERT_EQ(getsockopt(client.descriptor(), SOL_SOCKET, SO_LINGER, &lg, &len), 0);
  // Linger switched on with a time of 0 makes close reset the connection at once instead of
  // finishing it in the background.
  EXPECT_EQ(lg.l_onoff, 1);
  EXPECT_EQ(lg.l_linger, 0);
  // The refused second OpenLog must not have diverted the trace: all five lines are expected in
  // the first file, in this order.
  EXPECT_EQ(
      DecodedTrace(dir / "sock.log"),
      (std::vector<std::string>{
          "blastsock::Connect(127.0.0.1 : " + std::to_string(ntohs(sin.sin_port)) + ") Start\r\r\n",
          "m_tunnelingmode == BLASTSOCK_NO_PROXYTUNNELING \r\r\n",
          "Success Socket::Connect()\r\r\n",
          "Success Socket::Connect(127.0.0.1 , " + std::to_string(ntohs(sin.sin_port)) + ")\r\r\n",
          "blastsock::Connect() End\r\r\n"}));
  EXPECT_FALSE(client.selectedProxy() == nullptr);
}

TEST(SocketTest, BlastsockConnectFallsBackOnlyWhenAProxyIsKnown) {
  int port = testing::ClosedPort();
  blastsock s;
  ASSERT_TRUE(s.Create());
  // Fallback is enabled but no proxy has been given, so the direct attempt's error has to come
  // through unchanged.
  s.SetTunnelingMode(BLASTSOCK_PROXYQUERY);
  EXPECT_FALSE(s.Connect("127.0.0.1", port));
  EXPECT_EQ(GetLastSocketError(), WSAECONNREFUSED);
  EXPECT_GE(s.descriptor(), 0);  // a fresh descriptor for the next attempt

  // A mode Connect does not accept is reported as a parameter error.
  s.SetTunnelingMode(4);
  EXPECT_FALSE(s.Connect("127.0.0.1", port));
  EXPECT_EQ(GetLastSocketError(), BLASTSOCK_ERROR_PARAMETER);
}

TEST(SocketTest, FailedReceiveClosesAndLaterCallsFailAtOnce) {
  LoopbackPair pair;
  uint8_t byte = 7;
  ASSERT_TRUE(pair.client.Socket::SendExact(&byte, 1));
  pair.client.Close();
  uint8_t buf[2];
  // Two bytes are asked for and one arrives before the end, so the read fails as a whole and
  // closes the socket; the descriptor becomes -1 and later transfers fail on that.
  EXPECT_FALSE(pair.server.Socket::RecvExact(buf, 2));  // one byte, then the end
  EXPECT_EQ(pair.server.descriptor(), -1);
  EXPECT_FALSE(pair.server.Socket::RecvExact(buf, 1));
  EXPECT_FALSE(pair.server.Socket::SendExact(buf, 1));
  EXPECT_TRUE(pair.server.Socket::RecvExact(buf, 0));  // nothing asked, nothing to fail
}

TEST(SocketTest, ReadLineStopsAtTerminatorAndLosesNothingAfterIt) {
  LoopbackPair pair;
  const char wire[] = "HTTP/1.0 200 OK\r\nX: y\r\n\r\nPAYLOAD";
  // Headers and payload go out in one send, so the payload may already be waiting while the lines
  // are read. sizeof wire - 1 leaves out the string's terminating zero.
  ASSERT_TRUE(pair.server.Socket::SendExact(wire, sizeof wire - 1));
  char line[64];
  ASSERT_TRUE(pair.client.ReadLine(line, sizeof line, "\r\n"));
  EXPECT_STREQ(line, "HTTP/1.0 200 OK\r\n");
  ASSERT_TRUE(pair.client.ReadLine(line, sizeof line, "\r\n"));
  EXPECT_STREQ(line, "X: y\r\n");
  ASSERT_TRUE(pair.client.ReadLine(line, sizeof line, "\r\n"));
  EXPECT_STREQ(line, "\r\n");
  char payload[8] = {};
  ASSERT_TRUE(pair.client.Socket::RecvExact(payload, 7));
  EXPECT_STREQ(payload, "PAYLOAD");
}

TEST(SocketTest, ReadLineFailsOnTooLongLineAndOnEnd) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.server.Socket::SendExact("abcdefgh", 8));
  char line[8];
  // The buffer holds seven characters and the zero, so "abcdefg" is consumed and "h" stays in the
  // stream. With the next nine bytes that makes "h\r\n", then "abcde\r\n", whose seven characters
  // just fit.
  EXPECT_FALSE(pair.client.ReadLine(line, sizeof line, "\r\n"));  // 7 characters, no end yet
  ASSERT_TRUE(pair.server.Socket::SendExact("\r\nabcde\r\n", 9));
  pair.server.Close();
  // What is left of the long line, then a line of exactly size - 1 characters.
  ASSERT_TRUE(pair.client.ReadLine(line, sizeof line, "\r\n"));
  EXPECT_STREQ(line, "h\r\n");
  ASSERT_TRUE(pair.client.ReadLine(line, sizeof line, "\r\n"));
  EXPECT_STREQ(line, "abcde\r\n");
  // With the data used up and the peer closed, the end is a failure, not an empty line.
  EXPECT_FALSE(pair.client.ReadLine(line, sizeof line, "\r\n"));
}

}  // namespace
}  // namespace zarvik::transport
