/*
 * Runs the print features inside a live session, with a fake host on the other end of the control
 * stream. A job sent by the host has to reach the archive and start zrpproc, and a ready archive
 * has to go back to the host. A datagram on the session's port must reach its frame window. The
 * scratch directories, environment variables and port are set up as members, before SetUp() builds
 * the features on the session.
 */
#include "zarvik/features/session_features.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "session_fixture.h"
#include "zarvik/testing/free_port.h"
#include "zarvik/testing/wait.h"

namespace zarvik::features {
namespace {

using protocol::testing::SessionFixture;
using zarvik::testing::ReadFile;
using zarvik::testing::ScopedEnv;
using zarvik::testing::ScratchDir;
using zarvik::testing::WriteFile;
using Bytes = std::vector<uint8_t>;

using zarvik::testing::WaitUntil;

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 13 + 5);
  return b;
}

// A running session with its features; zrpproc is a script on PATH that
// notes its arguments.
class SessionFeaturesTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // The script writes its arguments to a file beside itself, which lets a test see both that it
    // ran and how.
    WriteFile(bin_.str() + "/zrpproc", "#!/bin/sh\necho \"$@\" > \"" + bin_.str() + "/started\"\n");
    ::chmod((bin_.str() + "/zrpproc").c_str(), 0755);
    features = std::make_unique<SessionFeatures>(*session, port_);
  }
  void TearDown() override {
    // The readers stop first so that none is running while the features go away; the features in
    // turn go before the session they were built on.
    session->StopReaders();
    features.reset();
    SessionFixture::TearDown();
  }
  std::string Archive() const { return jobs_.str() + "/zrpfiles.zip"; }

  ScratchDir jobs_;
  ScopedEnv jobEnv_{"ZRPPROC_DIR", jobs_.str()};
  ScratchDir bin_;
  // The scratch directory comes first, so the script wins over any installed zrpproc.
  ScopedEnv path_{"PATH", bin_.str() + ":/usr/bin:/bin"};
  int port_ = zarvik::testing::FreeLoopbackPort(SOCK_DGRAM);
  std::unique_ptr<SessionFeatures> features;
};

TEST_F(SessionFeaturesTest, JobFromTheHostIsWrittenAndPrintedAndTheLoopGoesOn) {
  WriteFile(Archive(), std::string(20000, 'x'));  // an older, longer job
  Start();
  std::atomic<bool> bell{false};
  session->hooks().bell = [&] { bell = true; };
  const Bytes job = Pattern(8192);
  ByteWriter message;
  // Type 33, one pad byte, then the length. The message in the other direction has no pad byte,
  // hence the 9 bytes read in the next test.
  message.U8(33).U8(0).LE64(job.size());
  Bytes head = message.Take();
  host1.Send(head);
  host1.Send(job);
  host1.Send(Bytes{2});  // the next message (a bell) is read in step
  // The bell follows the job on the same stream, so once it has rung the job has been read to its
  // end and the archive can be compared at once.
  ASSERT_TRUE(WaitUntil([&] { return bell.load(); }));
  std::string written = ReadFile(Archive());
  EXPECT_EQ(written, std::string(job.begin(), job.end()));
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(bin_.str() + "/started"); }));
  // The shell creates the file before echo fills it, so existence alone does not mean the
  // arguments are there yet.
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(bin_.str() + "/started") == "-print\n"; }));
}

TEST_F(SessionFeaturesTest, ReadyJobIsSentWholeOnTheControlStreamAndDeleted) {
  Start();
  const Bytes job = Pattern(5000);
  WriteFile(Archive(), std::string(job.begin(), job.end()));
  // Passes the same message and parameters that the listener posts to the frame, so no datagram is
  // needed.
  ASSERT_TRUE(features->HandleFrameMessage(WM_REMOTE_PRINT_READY, 1, 0));
  Bytes expected = ByteWriter().U8(33).LE64(job.size()).Take();
  EXPECT_EQ(host1.Recv(9), expected);
  EXPECT_EQ(host1.Recv(job.size()), job);
  EXPECT_FALSE(std::filesystem::exists(Archive()));
  // False tells the caller that the message is not one of these features' own.
  EXPECT_FALSE(features->HandleFrameMessage(platform::WM_CLOSE, 0, 0));
}

// Nothing here starts a listener explicitly: the session's features must have bound port_ by the
// time Start() returns.
TEST_F(SessionFeaturesTest, NotificationReachesTheFrameWindowOfTheSession) {
  Start();
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port_));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const char text[] = "job:WM_REMOTE_PRINT;";
  // The size less one leaves out the terminating zero, so 20 bytes are sent.
  ASSERT_EQ(::sendto(fd, text, sizeof text - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            ssize_t(sizeof text - 1));
  ::close(fd);
  EXPECT_TRUE(frame.WaitFor(WM_REMOTE_PRINT_READY));
}

}  // namespace
}  // namespace zarvik::features
