// linksim between a client socket and a host listener of the test: delay,
// rate, order under jitter, back-pressure and the faults on command.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "zarvik/linksim/link_values.h"
#include "zarvik/testing/ready_program.h"
#include "zarvik/testing/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zarvik::testing::ReadyProgram;

// Every wait of these tests is for something to happen, with this as the
// limit of patience, never a pause.
constexpr int kPatienceMs = 30000;

// Owns one socket descriptor and closes it when it goes; -1 stands for none. Declaring the moves
// removes the copies, so two objects never close the same number.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  // Swaps instead of closing: the descriptor held before goes to the other object and is closed
  // with it, which for a temporary is at the end of the statement.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Takes the port in host byte order. Port 0 is for bind, where the kernel then picks a free one.
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sin;
}

// Gives an empty Fd (-1) when the connection fails, so callers check get() before using it.
Fd Connect(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sin = Loopback(uint16_t(port));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) return Fd();
  return fd;
}

// Poll also reports a hang-up or an error without being asked, so true means that the next call on
// the socket has something to return, not that data is there. False after kPatienceMs.
bool WaitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, kPatienceMs) == 1;
}

// One send may take only part of the data, so this goes on from where the last one stopped.
// MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that would end the
// test program. A full non-blocking socket also gives false, so use it on blocking sockets.
bool SendAll(int fd, const std::string& data) {
  for (size_t done = 0; done < data.size();) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Reads exactly n bytes; stamps, when given, receive the time each read
// returned with the count of bytes so far.
std::string RecvExact(int fd, size_t n,
                      std::vector<std::pair<Clock::time_point, size_t>>* stamps = nullptr) {
  std::string data;
  char buffer[65536];
  while (data.size() < n) {
    // A timeout, an error or the end of the stream leaves the result shorter than n; callers
    // notice by comparing its size or content.
    if (!WaitFor(fd, POLLIN)) break;
    // Never asks for more than is still missing, so bytes after the n-th stay in the socket for
    // the next read.
    ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, n - data.size()), 0);
    if (got <= 0) break;
    data.append(buffer, size_t(got));
    if (stamps) stamps->push_back({Clock::now(), data.size()});
  }
  return data;
}

// The same seed gives the same bytes on each run, and the lack of a pattern makes lost, repeated
// or swapped pieces show in a comparison.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(n, '\0');
  for (auto& c : data) c = char(random());
  return data;
}

// linksim with its arguments between a client and the test's host listener.
class LinkFixture : public ::testing::Test {
 protected:
  // The order matters: the host listener must have its port before linksim can be given it as the
  // target, and linksim must be ready before the control and client connections are made. It
  // returns void because the ASSERT macros need that.
  void Start(std::vector<std::string> link) {
    host_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sin = Loopback(0);
    ASSERT_EQ(::bind(host_.get(), reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    ASSERT_EQ(::listen(host_.get(), 4), 0);
    // getsockname replaces the port 0 in sin by the one the kernel chose, which the target
    // argument below is built from.
    socklen_t len = sizeof sin;
    ::getsockname(host_.get(), reinterpret_cast<sockaddr*>(&sin), &len);
    std::vector<std::string> args = {LINKSIM_PROGRAM,
                                     "--listen",
                                     "0",
                                     "--target",
                                     "127.0.0.1:" + std::to_string(ntohs(sin.sin_port)),
                                     "--control",
                                     "0"};
    args.insert(args.end(), link.begin(), link.end());
    program_ = zarvik::testing::StartReady(args, (scratch_ / "linksim.log").string());
    ASSERT_NE(program_, nullptr);
    control_ = Connect(program_->port("control"));
    ASSERT_GE(control_.get(), 0);
    client_ = Connect(program_->port("port"));
    ASSERT_GE(client_.get(), 0);
    // Waits for linksim's connection first, so that accept4 cannot block without limit when none
    // comes.
    ASSERT_TRUE(WaitFor(host_.get(), POLLIN));
    peer_ = Fd(::accept4(host_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(peer_.get(), 0);
  }

  // Sends one control command and returns its answer line.
  std::string Ask(const std::string& command) {
    // The answer is read one byte at a time, so nothing beyond its line feed is consumed. When the
    // connection ends or the wait runs out, what came so far is returned.
    if (!SendAll(control_.get(), command + "\n")) return "(not sent)";
    std::string line;
    char c;
    while (WaitFor(control_.get(), POLLIN) && ::recv(control_.get(), &c, 1, 0) == 1 && c != '\n')
      line += c;
    return line;
  }

  // Members go in reverse order: the sockets close first, then the program is killed, and only
  // then is the folder with its log removed.
  zarvik::testing::ScratchDir scratch_;
  std::unique_ptr<ReadyProgram> program_;
  Fd host_, control_, client_, peer_;
};

// A duration without a unit is in milliseconds, while a rate needs its unit unless it is 0. Rates
// count in thousands (512kbit is 512000) and sizes in 1024s (256k is 256 * 1024 = 262144). A size
// of 0 is refused.
TEST(LinkValues, ReadsDurationsRatesAndSizes) {
  using zarvik::linksim::ParseDuration;
  using zarvik::linksim::ParseRate;
  using zarvik::linksim::ParseSize;
  EXPECT_EQ(ParseDuration("50ms"), 50000us);
  EXPECT_EQ(ParseDuration("1.5s"), 1500000us);
  EXPECT_EQ(ParseDuration("250us"), 250us);
  EXPECT_EQ(ParseDuration("20"), 20000us);
  EXPECT_EQ(ParseRate("20mbit"), 20000000u);
  EXPECT_EQ(ParseRate("512kbit"), 512000u);
  EXPECT_EQ(ParseRate("0"), 0u);
  EXPECT_EQ(ParseSize("256k"), 262144u);
  EXPECT_EQ(ParseSize("1m"), 1048576u);
  EXPECT_EQ(ParseSize("1500"), 1500u);
  for (const char* bad : {"", "ms", "-5ms", "5min", "nan", "inf"})
    EXPECT_FALSE(ParseDuration(bad)) << bad;
  for (const char* bad : {"", "20", "20mb", "-1mbit", "3bit"}) EXPECT_FALSE(ParseRate(bad)) << bad;
  for (const char* bad : {"", "0", "12x", "-4k"}) EXPECT_FALSE(ParseSize(bad)) << bad;
}

TEST_F(LinkFixture, EachDirectionHoldsBytesForTheDelay) {
  Start({"--delay", "50ms"});
  for (int ping = 0; ping < 3; ++ping) {
    const auto sent = Clock::now();
    ASSERT_TRUE(SendAll(client_.get(), "p"));
    ASSERT_EQ(RecvExact(peer_.get(), 1), "p");
    ASSERT_TRUE(SendAll(peer_.get(), "q"));
    ASSERT_EQ(RecvExact(client_.get(), 1), "q");
    const auto rtt = Clock::now() - sent;
    // The byte and its answer each wait 50 ms, so the round trip takes at least 100 ms. The upper
    // limit is wide to allow for a busy machine.
    EXPECT_GE(rtt, 100ms) << "ping " << ping;
    EXPECT_LT(rtt, 2s) << "ping " << ping;
  }
}

TEST_F(LinkFixture, RateLimitsTheTransfer) {
  Start({"--rate", "8mbit"});
  const std::string data = RandomBytes(2000000, 1);
  // Writes from a second thread, since a blocking send of this much data would wait for the reader
  // once the buffers are full.
  std::thread writer([&] { SendAll(client_.get(), data); });
  std::vector<std::pair<Clock::time_point, size_t>> stamps;
  const std::string got = RecvExact(peer_.get(), data.size(), &stamps);
  writer.join();
  ASSERT_EQ(got.size(), data.size());
  // Compared inside EXPECT_TRUE so that a failure does not print two megabytes of random bytes.
  EXPECT_TRUE(got == data);
  // 2 MB at 1 MB/s: about 2 s between the first arrival and the last.
  const auto span = stamps.back().first - stamps.front().first;
  // The first stamp is taken when some bytes have already arrived, so the span can fall a little
  // short of the full 2 s.
  EXPECT_GE(span, 1800ms);
  EXPECT_LT(span, 15s);
}

TEST_F(LinkFixture, JitterNeverReordersBytes) {
  // With jitter ten times the delay, a later piece could be due before an earlier one, which is
  // what would reorder the stream if linksim let it. Both directions run at once, with different
  // seeds so that mixed-up directions would show.
  Start({"--delay", "2ms", "--jitter", "20ms", "--rate", "400mbit"});
  const std::string up = RandomBytes(4 * 1024 * 1024, 2), down = RandomBytes(4 * 1024 * 1024, 3);
  std::thread upWriter([&] { SendAll(client_.get(), up); });
  std::thread downWriter([&] { SendAll(peer_.get(), down); });
  std::string fromHost;
  std::thread downReader([&] { fromHost = RecvExact(client_.get(), down.size()); });
  const std::string atHost = RecvExact(peer_.get(), up.size());
  // fromHost belongs to the reader thread until this join; it may be read only afterwards.
  downReader.join();
  upWriter.join();
  downWriter.join();
  ASSERT_EQ(atHost.size(), up.size());
  EXPECT_TRUE(atHost == up) << "up stream differs";
  ASSERT_EQ(fromHost.size(), down.size());
  EXPECT_TRUE(fromHost == down) << "down stream differs";
}

// With the up direction stalled, the client's writes stop being taken once
// linksim's queue and the sockets' buffers are full; ending the stall
// delivers every byte in order.
TEST_F(LinkFixture, StalledDirectionPushesBackAndResumesWhole) {
  // The stall is far longer than the test needs, so it ends by the command further down and not by
  // itself.
  Start({"--queue", "64k"});
  ASSERT_EQ(Ask("stall up 600"), "ok");
  int sendBuffer = 0;
  socklen_t len = sizeof sendBuffer;
  ::getsockopt(client_.get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, &len);
  // Without O_NONBLOCK a full socket would block the test in send instead of returning EAGAIN. The
  // old flags are kept to be put back for SendAll.
  const int flags = ::fcntl(client_.get(), F_GETFL);
  ::fcntl(client_.get(), F_SETFL, flags | O_NONBLOCK);
  // 32 MiB is far more than the queue and buffers should hold, so running out of data means that
  // nothing pushed back.
  const std::string data = RandomBytes(32 * 1024 * 1024, 4);
  size_t accepted = 0;
  bool blocked = false;
  while (accepted < data.size()) {
    ssize_t n = ::send(client_.get(), data.data() + accepted, data.size() - accepted, MSG_NOSIGNAL);
    if (n > 0) {
      accepted += size_t(n);
      continue;
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    // Full for now; blocked once linksim takes nothing more for a while.
    pollfd p{client_.get(), POLLOUT, 0};
    // A poll result of 0 means no room for a whole second. Any other result goes back to send, as
    // linksim may still be filling its queue.
    if (::poll(&p, 1, 1000) == 0) {
      blocked = true;
      break;
    }
  }
  ASSERT_TRUE(blocked) << "all " << accepted << " bytes were taken";
  // linksim's queue, its receive buffer (128k, doubled by the kernel) and the
  // client's send buffer, with room for the kernel's bookkeeping.
  const size_t bound = 64 * 1024 + 256 * 1024 + size_t(sendBuffer) + 256 * 1024;
  EXPECT_LE(accepted, bound);
  // The up count stays 0 although bytes were accepted, so it counts what was passed on and not
  // what is queued. The leading space keeps held_up=0 from matching.
  const std::string stats = Ask("stats");
  EXPECT_NE(stats.find(" up=0 "), std::string::npos) << stats;

  ASSERT_EQ(Ask("stall up 0"), "ok");
  ::fcntl(client_.get(), F_SETFL, flags);
  // Goes on at the first byte not yet accepted, so the held bytes and this further 1 MiB must join
  // into one unbroken prefix of data.
  std::thread writer([&] { SendAll(client_.get(), data.substr(accepted, 1024 * 1024)); });
  const std::string got = RecvExact(peer_.get(), accepted + 1024 * 1024);
  writer.join();
  EXPECT_TRUE(got == data.substr(0, accepted + 1024 * 1024));
}

TEST_F(LinkFixture, StallHoldsBytesForItsSeconds) {
  Start({});
  ASSERT_EQ(Ask("stall down 1"), "ok");
  const auto sent = Clock::now();
  ASSERT_TRUE(SendAll(peer_.get(), "late"));
  // Sent while the down direction is stalled: its early arrival shows that a stall holds only the
  // direction it names.
  ASSERT_TRUE(SendAll(client_.get(), "free"));
  EXPECT_EQ(RecvExact(peer_.get(), 4), "free");
  EXPECT_LT(Clock::now() - sent, 1s) << "the up direction was held too";
  EXPECT_EQ(RecvExact(client_.get(), 4), "late");
  EXPECT_GE(Clock::now() - sent, 1s);
}

TEST_F(LinkFixture, ResetGivesTheClientConnectionReset) {
  Start({});
  ASSERT_TRUE(SendAll(client_.get(), "x"));
  ASSERT_EQ(RecvExact(peer_.get(), 1), "x");
  ASSERT_EQ(Ask("reset"), "ok");
  char c;
  ASSERT_TRUE(WaitFor(client_.get(), POLLIN));
  errno = 0;
  // An orderly close would return 0 here; -1 with ECONNRESET shows a real reset, and the same is
  // expected on the host's side.
  EXPECT_EQ(::recv(client_.get(), &c, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
  ASSERT_TRUE(WaitFor(peer_.get(), POLLIN));
  errno = 0;
  EXPECT_EQ(::recv(peer_.get(), &c, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
}

TEST_F(LinkFixture, CloseUpEndsTheHostsInputOnly) {
  Start({"--delay", "5ms"});
  // A byte through first: the close meets a connection in full flow.
  ASSERT_TRUE(SendAll(client_.get(), "x"));
  ASSERT_EQ(RecvExact(peer_.get(), 1), "x");
  ASSERT_EQ(Ask("close up"), "ok");
  char c;
  ASSERT_TRUE(WaitFor(peer_.get(), POLLIN));
  // 0 is the end of the stream, so only the up half was closed; the exchange below shows that the
  // down half still carries data.
  EXPECT_EQ(::recv(peer_.get(), &c, 1, 0), 0) << "the host sees the end of its input";
  ASSERT_TRUE(SendAll(peer_.get(), "still flowing"));
  EXPECT_EQ(RecvExact(client_.get(), 13), "still flowing");
}

TEST_F(LinkFixture, ControlAnswersEveryCommand) {
  Start({});
  ASSERT_TRUE(SendAll(client_.get(), "12345"));
  ASSERT_EQ(RecvExact(peer_.get(), 5), "12345");
  ASSERT_TRUE(SendAll(peer_.get(), "abc"));
  ASSERT_EQ(RecvExact(client_.get(), 3), "abc");
  struct Case {
    const char* command;
    const char* answer;  // exact, or the start of an error
  };
  // The order counts: stats comes first and must match the 5 and 3 bytes just exchanged, with the
  // control connection left out of the count. The refused settings follow the accepted ones, so
  // the 20 ms checked at the end also shows that "set delay soon" changed nothing.
  const Case cases[] = {
      {"stats", "ok up=5 down=3 connections=1 active=1 held_up=0 held_down=0"},
      {"set delay 20ms", "ok"},
      {"set rate 2mbit", "ok"},
      {"set jitter 1ms", "ok"},
      {"set delay soon", "error: "},
      {"set rate fast", "error: "},
      {"set colour blue", "error: "},
      {"stall sideways 3", "error: "},
      {"stall up -1", "error: "},
      {"close both", "error: "},
      {"explode", "error: "},
  };
  for (const auto& c : cases) {
    const std::string answer = Ask(c.command);
    // For errors only the start is compared, so the wording after it is free to change.
    if (std::string(c.answer) == "error: ")
      EXPECT_EQ(answer.rfind("error: ", 0), 0u) << c.command << " -> " << answer;
    else
      EXPECT_EQ(answer, c.answer) << c.command;
  }
  // The new delay holds: 20 ms each way.
  const auto sent = Clock::now();
  ASSERT_TRUE(SendAll(client_.get(), "p"));
  ASSERT_EQ(RecvExact(peer_.get(), 1), "p");
  // Only the up direction is timed, hence 20 ms and not 40.
  EXPECT_GE(Clock::now() - sent, 20ms);
}

}  // namespace
