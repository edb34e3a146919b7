#include "remote_print/remote_print.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "zarvik/common/byte_order.h"
#include "zarvik/protocol/session_ui.h"
#include "zarvik/session/exceptions.h"
#include "zarvik/testing/free_port.h"
#include "zarvik/testing/recording_target.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/testing/wait.h"

namespace zarvik::features {
namespace {

using zarvik::testing::ReadFile;
using zarvik::testing::RecordingTarget;
using zarvik::testing::ScopedEnv;
using zarvik::testing::ScratchDir;
using zarvik::testing::WriteFile;

namespace fs = std::filesystem;

// Every file and folder under root, relative to root, sorted.
std::vector<std::string> TreeOf(const fs::path& root) {
  std::vector<std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it)
    tree.push_back(fs::relative(it->path(), root).string());
  std::sort(tree.begin(), tree.end());
  return tree;
}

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
  const std::string archive = print_.ProcessRemotePrint(Source(job, job.size()));
  EXPECT_EQ(reads_, (std::vector<size_t>{8, 4096, 4096, 0}));
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(ReadFile(archive), job);
  // In a folder of its own, complete under its final name.
  const fs::path folder = fs::path(archive).parent_path();
  EXPECT_EQ(folder.parent_path(), jobs_.path());
  EXPECT_EQ(folder.filename().string().rfind("zrprecv-", 0), 0u) << folder;
  EXPECT_EQ(TreeOf(jobs_.path()),
            (std::vector<std::string>{folder.filename().string(),
                                      folder.filename().string() + "/zrpfiles.zip"}));
}

// A job arriving while the previous one still waits to be printed never
// touches it: each job has its own folder, and zrpproc takes the older first.
TEST_F(RemotePrintTest, EachJobGetsAFolderOfItsOwn) {
  const std::string first = Pattern(10000);
  const std::string firstArchive = print_.ProcessRemotePrint(Source(first, first.size()));
  offset_ = 0;
  reads_.clear();
  const std::string second = Pattern(5000);
  const std::string secondArchive = print_.ProcessRemotePrint(Source(second, second.size()));
  EXPECT_EQ(reads_, (std::vector<size_t>{8, 4096, 904}));
  ASSERT_FALSE(firstArchive.empty());
  ASSERT_FALSE(secondArchive.empty());
  EXPECT_NE(fs::path(firstArchive).parent_path(), fs::path(secondArchive).parent_path());
  EXPECT_LT(fs::path(firstArchive).parent_path(), fs::path(secondArchive).parent_path())
      << "folder names sort by age";
  EXPECT_EQ(ReadFile(firstArchive), first);
  EXPECT_EQ(ReadFile(secondArchive), second);
}

// However far the job got before the stream broke, nothing of it stays: no
// "zrpfiles.zip" that looks complete, no partial file, no folder.
TEST_F(RemotePrintTest, BrokenStreamLeavesNoJob) {
  ASSERT_TRUE(log_.Open((logDir_ / "connection.log").string(), false));
  const std::string job = Pattern(9000);
  for (size_t cut : {size_t(0), size_t(100), size_t(4096), size_t(6000), size_t(8999)}) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    offset_ = 0;
    auto read = Source(job.substr(0, cut), job.size());
    EXPECT_THROW(print_.ProcessRemotePrint(read), WarningException);
    EXPECT_EQ(TreeOf(jobs_.path()), std::vector<std::string>{});
  }
  const std::string logged = ReadFile(log_.openedPath());
  EXPECT_NE(logged.find("Remote print job broken off after 4096 of 9000 bytes, removed"),
            std::string::npos)
      << logged;
  // The next job is received as usual.
  offset_ = 0;
  const std::string archive = print_.ProcessRemotePrint(Source(job, job.size()));
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(ReadFile(archive), job);
}

TEST_F(RemotePrintTest, OversizedJobIsRefusedBeforeAnythingIsWritten) {
  EXPECT_THROW(print_.ProcessRemotePrint(Source("", uint64_t(1) << 40)), WarningException);
  EXPECT_EQ(reads_, std::vector<size_t>{8});
  EXPECT_FALSE(std::filesystem::exists(jobs_ / "zrpfiles.zip"));
}

TEST_F(RemotePrintTest, SendsTheArchiveInBlocksThenDeletesIt) {
  const std::string archive = Pattern(5000);
  // A job zrpproc packed into its folder, and one that was packed straight
  // into the print-job folder.
  struct Case {
    const char* what;
    fs::path archive;
  } cases[] = {
      {"packed job", jobs_ / "zrpsend-000000000001-7-0" / "zrpfiles.zip"},
      {"loose archive", jobs_ / "zrpfiles.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(c.archive.parent_path());
    WriteFile(c.archive, archive);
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
    EXPECT_EQ(TreeOf(jobs_.path()), std::vector<std::string>{})
        << "the archive and its job folder are gone";
  }
}

// Two local jobs packed before the first was sent go out as two jobs, the
// older first; a job still being packed and a received job are not sent.
TEST_F(RemotePrintTest, PackedJobsAreSentOneAtATimeOldestFirst) {
  const fs::path older = jobs_ / "zrpsend-000000000001-7-0";
  const fs::path newer = jobs_ / "zrpsend-000000000002-7-1";
  const fs::path packing = jobs_ / "zrpsend-000000000000-8-0";
  const fs::path received = jobs_ / "zrprecv-000000000000-9-0";
  for (const fs::path& folder : {older, newer, packing, received}) fs::create_directory(folder);
  WriteFile(older / "zrpfiles.zip", "older job");
  WriteFile(newer / "zrpfiles.zip", "newer job");
  WriteFile(packing / "zrpfiles.zip.part", "half packed");
  WriteFile(received / "zrpfiles.zip", "to be printed here");
  std::vector<std::string> sent;
  for (int i = 0; i < 3; ++i) {
    std::string data;
    print_.RequestRemotePrint([&](const void* buffer, size_t length) {
      data.append(static_cast<const char*>(buffer), length);
      return true;
    });
    sent.push_back(data.size() > 9 ? data.substr(9) : data);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"older job", "newer job", ""}));
  EXPECT_EQ(TreeOf(jobs_.path()),
            (std::vector<std::string>{
                received.filename().string(), received.filename().string() + "/zrpfiles.zip",
                packing.filename().string(), packing.filename().string() + "/zrpfiles.zip.part"}));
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

// On Yes the queue is set up through pkexec when there is one; otherwise the
// box names the one command to run as root.
TEST_F(RemotePrintTest, MissingPrinterIsSetUpThroughPkexecOrByTheNamedCommand) {
  const std::string lpadmin =
      "lpadmin -p Zarvik_Remote_Printer -D 'Zarvik Remote Printer' -v zarvik:/ -E -m raw";
  for (const bool havePkexec : {true, false}) {
    SCOPED_TRACE(havePkexec ? "with pkexec" : "without pkexec");
    ScratchDir bin;
    const std::string seen = bin.str() + "/seen";
    if (havePkexec) {
      WriteFile(bin.path() / "pkexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + seen +
                                           ".part && /bin/mv " + seen + ".part " + seen + "\n");
      fs::permissions(bin.path() / "pkexec", fs::perms::owner_all);
    }
    ScopedEnv path("PATH", bin.str());
    testing::RecordingMessageBoxes boxes;
    testing::ScopedMessageBoxes scoped(&boxes);
    boxes.Answer(platform::IDYES);
    print_.CheckRemotePrinter([](const std::string&) { return false; });
    auto shown = boxes.boxes();
    if (havePkexec) {
      ASSERT_EQ(shown.size(), 1u);
      ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(seen); }));
      // One argument a line: the description stays one word.
      EXPECT_EQ(ReadFile(seen),
                "lpadmin\n-p\nZarvik_Remote_Printer\n-D\nZarvik Remote Printer\n-v\nzarvik:/\n"
                "-E\n-m\nraw\n");
    } else {
      ASSERT_EQ(shown.size(), 2u);
      EXPECT_EQ(shown[1].flags, platform::MB_OK);
      EXPECT_NE(shown[1].text.find(lpadmin), std::string::npos) << shown[1].text;
      EXPECT_NE(shown[1].text.find("root"), std::string::npos) << shown[1].text;
    }
  }
}

// The check's input as the system lists it.  A CUPS queue name has no spaces,
// so the virtual printer is found by its queue name or its description.
TEST(PrinterQueueTest, RemotePrinterIsFoundByNameQueueNameOrDescription) {
  struct Case {
    std::vector<protocol::PrinterQueue> queues;
    bool found;
  };
  const Case cases[] = {
      {{}, false},
      {{{"Zarvik Remote Printer", ""}}, true},
      {{{"Office", "Laser"}, {"Zarvik_Remote_Printer", ""}}, true},
      {{{"anything", "Zarvik Remote Printer"}}, true},
      {{{"Zarvik_Remote_Printer_2", "Zarvik Remote Printer 2"}}, false},
      {{{"zarvik_remote_printer", "zarvik remote printer"}}, false},
      {{{"other", "Zarvik_Remote_Printer"}}, false},
  };
  for (const Case& c : cases) {
    std::string listed;
    for (const auto& q : c.queues) listed += "[" + q.name + "|" + q.description + "]";
    EXPECT_EQ(protocol::PrinterQueueListed(c.queues, kVirtualPrinterName), c.found) << listed;
  }
}

}  // namespace
}  // namespace zarvik::features
