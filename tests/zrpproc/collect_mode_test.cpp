#include "zarvik/zrpproc/collect_mode.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "zarvik/testing/scratch_dir.h"
#include "zarvik/zrpproc/archive_writer.h"
#include "zarvik/zrpproc/job_folder.h"
#include "zrpproc_fixtures.h"

namespace zarvik::zrpproc {
namespace {

namespace fs = std::filesystem;
using fixtures::ReadZip;
using fixtures::TreeOf;
using fixtures::UdpReceiver;
using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

using Strings = std::vector<std::string>;
using Entries = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

class ZrpprocCollectModeTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, which could not check notifications without a bound
  // socket.
  void SetUp() override { ASSERT_TRUE(receiver_.ok()) << receiver_.error(); }

  CollectResult Collect() { return RunCollectMode(dir_.str(), 0ms, receiver_.port()); }

  ScratchDir dir_;
  // Port 0 lets the system choose a free port, which Collect() then reads back.
  UdpReceiver receiver_{0};
};

TEST_F(ZrpprocCollectModeTest, PacksEveryNameContainingTheTagUnderItsPlainName) {
  WriteFile(dir_ / "zrpimg1.png", "page one");
  WriteFile(dir_ / "zrpimg2.png", "page two");
  WriteFile(dir_ / "job-zrpimg.bmp", "other prefix and extension");
  WriteFile(dir_ / "ZRPIMG3.png", "wrong case");
  WriteFile(dir_ / "notes.txt", "unrelated");
  fs::create_directory(dir_ / "zrpimg_folder");
  WriteFile(dir_ / "zrpimg_folder" / "zrpimg9.png", "inside a folder");

  CollectResult result = Collect();
  EXPECT_EQ(result.packed, (Strings{"job-zrpimg.bmp", "zrpimg1.png", "zrpimg2.png"}));
  EXPECT_TRUE(result.notified);
  EXPECT_EQ(receiver_.Receive(2000ms), std::optional<std::string>("WM_REMOTE_PRINT"));

  // The archive is the run's own, in a folder of its own.
  const fs::path archive = result.archive;
  EXPECT_EQ(archive.filename(), "zrpfiles.zip");
  EXPECT_EQ(archive.parent_path().parent_path(), dir_.path());
  const std::string folder = archive.parent_path().filename().string();
  EXPECT_EQ(folder.rfind("zrpsend-", 0), 0u) << folder;
  auto entries = ReadZip(archive);
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (Entries{{"job-zrpimg.bmp", "other prefix and extension"},
                               {"zrpimg1.png", "page one"},
                               {"zrpimg2.png", "page two"}}));
  EXPECT_EQ(TreeOf(dir_.path()),
            (Strings{"ZRPIMG3.png", "notes.txt", "zrpimg_folder", "zrpimg_folder/zrpimg9.png",
                     folder, folder + "/zrpfiles.zip"}));
}

TEST_F(ZrpprocCollectModeTest, WithoutImagesThereIsNoArchiveAndNoDatagram) {
  WriteFile(dir_ / "notes.txt", "unrelated");
  // Another job's archive: not this run's to replace or remove.
  WriteFile(dir_ / "zrpfiles.zip", "archive of an earlier job");

  CollectResult result = Collect();
  EXPECT_TRUE(result.packed.empty());
  EXPECT_EQ(result.archive, "");
  EXPECT_FALSE(result.notified);
  EXPECT_EQ(receiver_.Receive(300ms), std::nullopt);
  EXPECT_EQ(TreeOf(dir_.path()), (Strings{"notes.txt", "zrpfiles.zip"}));
  EXPECT_EQ(ReadFile(dir_ / "zrpfiles.zip"), "archive of an earlier job");
}

TEST_F(ZrpprocCollectModeTest, LinksAreNotPacked) {
  WriteFile(dir_ / "secret.txt", "not for the remote side");
  fs::create_symlink("secret.txt", dir_ / "zrpimg1.png");
  WriteFile(dir_ / "zrpimg2.png", "page two");

  CollectResult result = Collect();
  EXPECT_EQ(result.packed, (Strings{"zrpimg2.png"}));
  auto entries = ReadZip(result.archive);
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (Entries{{"zrpimg2.png", "page two"}}));
  EXPECT_TRUE(fs::is_symlink(dir_ / "zrpimg1.png"));
  EXPECT_EQ(ReadFile(dir_ / "zrpimg1.png"), "not for the remote side");
}

// An image that cannot be read breaks the packing off half-way: no archive
// under its final name nor a partial one stays, the images are back for the
// next run and nothing is announced.
TEST_F(ZrpprocCollectModeTest, PackingThatBreaksOffLeavesNoArchiveAndKeepsTheImages) {
  WriteFile(dir_ / "zrpimg1.png", "page one");
  // A socket has a name like a file but cannot be opened for reading.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string socketPath = (dir_ / "zrpimg2.png").string();
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  CollectResult result = Collect();
  ::close(fd);
  EXPECT_TRUE(result.packed.empty());
  EXPECT_EQ(result.archive, "");
  EXPECT_FALSE(result.notified);
  EXPECT_EQ(receiver_.Receive(300ms), std::nullopt);
  EXPECT_EQ(TreeOf(dir_.path()), (Strings{"zrpimg1.png", "zrpimg2.png"}));
  EXPECT_EQ(ReadFile(dir_ / "zrpimg1.png"), "page one");
}

}  // namespace
}  // namespace zarvik::zrpproc
