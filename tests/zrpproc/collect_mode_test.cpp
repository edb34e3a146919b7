/*
 * Runs collect mode on a scratch folder and checks three results together: the archive it writes,
 * the datagram it sends to a local UDP receiver, and the files left behind. Matching images are
 * packed and then deleted, and the datagram follows only when an archive was made. With nothing to
 * pack or an archive that cannot be written, no datagram may arrive.
 */
#include "zarvik/zrpproc/collect_mode.h"

#include <gtest/gtest.h>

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
  // The tag may stand anywhere in the name and the extension is ignored, but case counts. Folders
  // are neither packed nor searched.
  EXPECT_EQ(result.packed, (Strings{"job-zrpimg.bmp", "zrpimg1.png", "zrpimg2.png"}));
  EXPECT_TRUE(result.notified);
  EXPECT_EQ(receiver_.Receive(2000ms), std::optional<std::string>("WM_REMOTE_PRINT"));

  auto entries = ReadZip(dir_ / "zrpfiles.zip");
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (Entries{{"job-zrpimg.bmp", "other prefix and extension"},
                               {"zrpimg1.png", "page one"},
                               {"zrpimg2.png", "page two"}}));
  // The three packed images are gone; everything that did not match is still there.
  EXPECT_EQ(TreeOf(dir_.path()), (Strings{"ZRPIMG3.png", "notes.txt", "zrpfiles.zip",
                                          "zrpimg_folder", "zrpimg_folder/zrpimg9.png"}));
}

TEST_F(ZrpprocCollectModeTest, WithoutImagesThereIsNoArchiveAndNoDatagram) {
  WriteFile(dir_ / "notes.txt", "unrelated");
  WriteFile(dir_ / "zrpfiles.zip", "stale archive of an earlier job");

  CollectResult result = Collect();
  EXPECT_TRUE(result.packed.empty());
  EXPECT_FALSE(result.notified);
  EXPECT_EQ(receiver_.Receive(300ms), std::nullopt);
  // The old archive is removed even though no new one replaces it, so it cannot be taken for this
  // job's output.
  EXPECT_EQ(TreeOf(dir_.path()), (Strings{"notes.txt"}));
}

TEST_F(ZrpprocCollectModeTest, LinksAreNotPacked) {
  WriteFile(dir_ / "secret.txt", "not for the remote side");
  fs::create_symlink("secret.txt", dir_ / "zrpimg1.png");
  WriteFile(dir_ / "zrpimg2.png", "page two");

  CollectResult result = Collect();
  EXPECT_EQ(result.packed, (Strings{"zrpimg2.png"}));
  auto entries = ReadZip(dir_ / "zrpfiles.zip");
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (Entries{{"zrpimg2.png", "page two"}}));
  // An ignored link is not deleted either, unlike a packed image.
  EXPECT_TRUE(fs::is_symlink(dir_ / "zrpimg1.png"));
}

TEST_F(ZrpprocCollectModeTest, ArchiveThatCannotBeWrittenKeepsTheImagesAndSendsNothing) {
  WriteFile(dir_ / "zrpimg1.png", "page one");
  // A folder holding the archive's name makes creating the file fail. The image must then survive,
  // since no archive holds a copy.
  fs::create_directory(dir_ / "zrpfiles.zip");

  CollectResult result = Collect();
  EXPECT_TRUE(result.packed.empty());
  EXPECT_FALSE(result.notified);
  EXPECT_EQ(receiver_.Receive(300ms), std::nullopt);
  EXPECT_EQ(TreeOf(dir_.path()), (Strings{"zrpfiles.zip", "zrpimg1.png"}));
}

}  // namespace
}  // namespace zarvik::zrpproc
