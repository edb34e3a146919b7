#include "remote_print/remote_print.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "zarvik/common/byte_order.h"
#include "zarvik/session/exceptions.h"
#include "zarvik/testing/free_port.h"
#include "zarvik/testing/recording_target.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik::features {
namespace {

using zarvik::testing::ReadFile;
using zarvik::testing::RecordingTarget;
using zarvik::testing::ScopedEnv;
using zarvik::testing::ScratchDir;
using zarvik::testing::WriteFile;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(i * 7 + 3);
  return s;
}

class RemotePrintTest : public ::testing::Test {
 protected:
  // A job as the host sends it after the type and pad bytes, read in the
  // lengths the receiver asks for.
  RemotePrint::ReadExact Source(const std::string& job, uint64_t announced) {
    stream_.resize(8);
    StoreLE64(reinterpret_cast<uint8_t*>(stream_.data()), announced);
    stream_ += job;
    return [this](void* buffer, size_t length) {
      reads_.push_back(length);
      if (offset_ + length > stream_.size())
        throw WarningException("ReadExact: Socket error while reading.");
      std::memcpy(buffer, stream_.data() + offset_, length);
      offset_ += length;
    };
  }

  ScratchDir jobs_;
  ScopedEnv jobEnv_{"ZRPPROC_DIR", jobs_.str()};
  ScratchDir logDir_;
  TraceLog log_;
  RecordingTarget frame_;
  RemotePrint print_{&frame_, log_};
  std::string stream_;
  size_t offset_ = 0;
  std::vector<size_t> reads_;
};

TEST_F(RemotePrintTest, JobOfExactlyTwoChunksEndsWithAnEmptyChunk) {
  const std::string job = Pattern(8192);
  print_.ProcessRemotePrint(Source(job, job.size()));
  EXPECT_EQ(reads_, (std::vector<size_t>{8, 4096, 4096, 0}));
  EXPECT_EQ(ReadFile(jobs_ / "zrpfiles.zip"), job);
}

TEST_F(RemotePrintTest, NewJobReplacesALongerOldOne) {
  WriteFile(jobs_ / "zrpfiles.zip", std::string(10000, 'x'));
  const std::string job = Pattern(5000);
  print_.ProcessRemotePrint(Source(job, job.size()));
  EXPECT_EQ(reads_, (std::vector<size_t>{8, 4096, 904}));
  EXPECT_EQ(ReadFile(jobs_ / "zrpfiles.zip"), job);
}

TEST_F(RemotePrintTest, BrokenStreamLeavesThePartialJob) {
  const std::string job = Pattern(6000);
  auto read = Source(job.substr(0, 5000), job.size());
  EXPECT_THROW(print_.ProcessRemotePrint(read), WarningException);
  EXPECT_EQ(ReadFile(jobs_ / "zrpfiles.zip"), job.substr(0, 4096));
}

TEST_F(RemotePrintTest, OversizedJobIsRefusedBeforeAnythingIsWritten) {
  EXPECT_THROW(print_.ProcessRemotePrint(Source("", uint64_t(1) << 40)), WarningException);
  EXPECT_EQ(reads_, std::vector<size_t>{8});
  EXPECT_FALSE(std::filesystem::exists(jobs_ / "zrpfiles.zip"));
}

TEST_F(RemotePrintTest, SendsTheArchiveInBlocksThenDeletesIt) {
  const std::string archive = Pattern(5000);
  WriteFile(jobs_ / "zrpfiles.zip", archive);
  std::vector<std::string> writes;
  print_.RequestRemotePrint([&](const void* data, size_t length) {
    writes.emplace_back(static_cast<const char*>(data), length);
    return true;
  });
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0], "\x21");
  EXPECT_EQ(writes[1], std::string("\x88\x13\0\0\0\0\0\0", 8));
  EXPECT_EQ(writes[2], archive.substr(0, 4096));
  EXPECT_EQ(writes[3], archive.substr(4096));
  EXPECT_FALSE(std::filesystem::exists(jobs_ / "zrpfiles.zip"));
}

TEST_F(RemotePrintTest, FailedSendKeepsTheArchiveAndMissingArchiveSendsNothing) {
  WriteFile(jobs_ / "zrpfiles.zip", Pattern(9000));
  int calls = 0;
  print_.RequestRemotePrint([&](const void*, size_t) { return ++calls < 3; });
  EXPECT_TRUE(std::filesystem::exists(jobs_ / "zrpfiles.zip"));
  std::filesystem::remove(jobs_ / "zrpfiles.zip");
  calls = 0;
  print_.RequestRemotePrint([&](const void*, size_t) { return ++calls, true; });
  EXPECT_EQ(calls, 0);
}

void SendDatagram(int port, const std::string& payload) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);
}

TEST_F(RemotePrintTest, NotificationAnywhereInTheDatagramAsksForASend) {
  const int port = testing::FreeLoopbackPort(SOCK_DGRAM);
  ASSERT_TRUE(print_.StartPrintListener(port));
  RecordingTarget other;
  RemotePrint second(&other, log_);
  EXPECT_FALSE(second.StartPrintListener(port)) << "one listener per machine";

  SendDatagram(port, "unrelated");
  SendDatagram(port, std::string("job\0 ready: WM_REMOTE_PRINT (3 pages)", 37));
  ASSERT_TRUE(frame_.WaitFor(WM_REMOTE_PRINT_READY));
  print_.StopPrintListener();
  auto messages = frame_.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], (testing::RecordedMessage{WM_REMOTE_PRINT_READY, 1, 0, false}));
  EXPECT_FALSE(print_.listening());
  EXPECT_TRUE(second.StartPrintListener(port)) << "the port is free again after the stop";
}

TEST_F(RemotePrintTest, PrinterCheckOffersTheInstallerOnlyWhenMissing) {
  testing::RecordingMessageBoxes boxes;
  testing::ScopedMessageBoxes scoped(&boxes);
  std::string asked;
  print_.CheckRemotePrinter([&](const std::string& name) {
    asked = name;
    return true;
  });
  EXPECT_EQ(asked, "Zarvik Remote Printer");
  boxes.Answer(platform::IDNO);
  print_.CheckRemotePrinter([](const std::string&) { return false; });
  auto shown = boxes.boxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].flags, platform::MB_OK);
  EXPECT_EQ(shown[1].flags, platform::MB_YESNO);
  EXPECT_NE(shown[0].text, shown[1].text);
  EXPECT_EQ(shown[1].caption, "Zarvik Helpora");
}

}  // namespace
}  // namespace zarvik::features
