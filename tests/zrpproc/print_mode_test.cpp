#include "zarvik/zrpproc/print_mode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zarvik/testing/scratch_dir.h"
#include "zarvik/zrpproc/diagnostics.h"
#include "zarvik/zrpproc/job_folder.h"
#include "zarvik/zrpproc/print_target.h"
#include "zrpproc_fixtures.h"

namespace zarvik::zrpproc {
namespace {

namespace fs = std::filesystem;
using fixtures::PlaceReceivedJob;
using fixtures::TreeOf;
using fixtures::WriteZip;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::WriteFile;

using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

TEST(ZrpprocPrintModeTest, PrintsFromTheUnpackedJobThenRemovesOnlyItsOwnFiles) {
  ScratchDir dir;
  WriteFile(dir / "notes.txt", "unrelated");
  WriteFile(dir / "old-zrpimg.tmp", "left from an earlier run");
  WriteFile(dir / "zrpimg7.png", "a page that is not this job's");
  PlaceReceivedJob(dir.path(), "job", {{"zrpimg1.png", "first"}, {"pages/zrpimg2.png", "second"}});

  std::string folder;
  Strings seen;
  unsigned pages = 0;
  UnpackResult result = RunPrintMode(dir.str(), [&](const std::string& runFolder) {
    folder = runFolder;
    seen = TreeOf(runFolder);
    pages = CountPages(runFolder);
    EXPECT_EQ(ReadFile(PageImagePath(runFolder, 2)), "second");
  });
  EXPECT_EQ(result.status, UnpackStatus::kUnpacked);
  // The run prints from a folder of its own; the archive is gone before printing.
  EXPECT_EQ(fs::path(folder).parent_path(), dir.path());
  EXPECT_EQ(fs::path(folder).filename().string().rfind("zrpprint-", 0), 0u) << folder;
  EXPECT_EQ(seen, (Strings{"zrpimg1.png", "zrpimg2.png"}));
  EXPECT_EQ(pages, 2u);
  EXPECT_EQ(TreeOf(dir.path()), (Strings{"notes.txt", "old-zrpimg.tmp", "zrpimg7.png"}));
}

TEST(ZrpprocPrintModeTest, RefusedArchiveStillClearsTheJob) {
  SetDiagnosticsMuted(true);
  ScratchDir dir;
  fs::create_directory(dir / "zrprecv-job");
  WriteFile(dir / "zrprecv-job" / "zrpfiles.zip", "this is not a zip archive");
  bool printed = false;
  UnpackResult result = RunPrintMode(dir.str(), [&](const std::string& folder) {
    printed = true;
    EXPECT_EQ(CountPages(folder), 0u);
  });
  SetDiagnosticsMuted(false);
  EXPECT_EQ(result.status, UnpackStatus::kRefused);
  EXPECT_TRUE(printed);
  EXPECT_TRUE(TreeOf(dir.path()).empty());
}

// Only complete received jobs are printed, the oldest first: not one the
// viewer is still writing, nor an archive packed for sending.
TEST(ZrpprocPrintModeTest, TakesTheOldestCompleteReceivedJob) {
  SetDiagnosticsMuted(true);
  ScratchDir dir;
  PlaceReceivedJob(dir.path(), "0002", {{"zrpimg1.png", "newer"}});
  PlaceReceivedJob(dir.path(), "0001", {{"zrpimg1.png", "older"}});
  fs::create_directory(dir / "zrprecv-0000");
  WriteFile(dir / "zrprecv-0000" / "zrpfiles.zip.part", "still arriving");
  WriteZip(dir / "zrpfiles.zip", {{"zrpimg1.png", "to be sent"}});
  fs::create_directory(dir / "zrpsend-0000");
  WriteZip(dir / "zrpsend-0000" / "zrpfiles.zip", {{"zrpimg1.png", "to be sent too"}});

  Strings printed;
  for (int run = 0; run < 3; ++run) {
    RunPrintMode(
        dir.str(),
        [&](const std::string& folder) {
          printed.push_back(CountPages(folder) ? ReadFile(PageImagePath(folder, 1)) : "nothing");
        },
        0ms);
  }
  SetDiagnosticsMuted(false);
  EXPECT_EQ(printed, (Strings{"older", "newer", "nothing"}));
  EXPECT_EQ(TreeOf(dir.path()),
            (Strings{"zrpfiles.zip", "zrprecv-0000", "zrprecv-0000/zrpfiles.zip.part",
                     "zrpsend-0000", "zrpsend-0000/zrpfiles.zip"}));
}

TEST(ZrpprocJobFolderTest, RunFoldersAreNewAndSortByAge) {
  ScratchDir dir;
  std::string first = CreateRunFolder(dir.str(), kPrintRunPrefix);
  std::string second = CreateRunFolder(dir.str(), kPrintRunPrefix);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_LT(first, second);
  EXPECT_TRUE(fs::is_directory(first));
  EXPECT_TRUE(fs::is_empty(first));
  EXPECT_EQ(CreateRunFolder((dir / "missing").string(), kPrintRunPrefix), "");
}

TEST(ZrpprocJobFolderTest, OverrideAndPaths) {
  {
    ScopedEnv env("ZRPPROC_DIR", "/srv/print/jobs//");
    EXPECT_EQ(JobFolder(), "/srv/print/jobs");
  }
  {
    // An empty variable counts as not set, and the folder of the running program is used.
    ScopedEnv env("ZRPPROC_DIR", "");
    EXPECT_EQ(JobFolder(), fs::canonical("/proc/self/exe").parent_path().string());
  }
  EXPECT_EQ(PageImagePath("/a/b", 12), "/a/b/zrpimg12.png");
  EXPECT_EQ(JoinPath("/", "zrpfiles.zip"), "/zrpfiles.zip");
  // The name test looks for zrpimg anywhere in the name and respects case.
  EXPECT_TRUE(IsPageImageName("xzrpimgy"));
  EXPECT_FALSE(IsPageImageName("ZrpImg1.png"));
}

TEST(ZrpprocPrintTargetTest, FrameFollowsTheImageShape) {
  // Width at least equal to height gives 1123 x 794, so the square 900 x 900 is landscape, while 1
  // x 2 gives 794 x 1123.
  struct Case {
    int width, height;
    PageFrame frame;
  } cases[] = {
      {1000, 800, {1123, 794}}, {800, 1000, {794, 1123}}, {900, 900, {1123, 794}},
      {1, 2, {794, 1123}},      {2, 1, {1123, 794}},
  };
  for (const Case& c : cases) {
    PageFrame frame = FrameForImage(c.width, c.height);
    EXPECT_EQ(frame.width, c.frame.width) << c.width << "x" << c.height;
    EXPECT_EQ(frame.height, c.frame.height) << c.width << "x" << c.height;
  }
}

TEST(ZrpprocPrintTargetTest, ParsesTheOutputVariable) {
  SetDiagnosticsMuted(true);
  struct Case {
    const char* value;
    PrintTarget::Kind kind;
    std::string name;
  } cases[] = {
      {nullptr, PrintTarget::kDialog, ""},
      {"", PrintTarget::kDialog, ""},
      {"pdf:/tmp/out.pdf", PrintTarget::kPdf, "/tmp/out.pdf"},
      {"printer:Office Laser", PrintTarget::kPrinter, "Office Laser"},
      {"cancel", PrintTarget::kCancel, ""},
      {"pdf:", PrintTarget::kCancel, ""},
      {"printer:", PrintTarget::kCancel, ""},
      {"/tmp/out.pdf", PrintTarget::kCancel, ""},
  };
  for (const Case& c : cases) {
    PrintTarget target = ParsePrintTarget(c.value);
    EXPECT_EQ(target.kind, c.kind) << (c.value ? c.value : "(null)");
    EXPECT_EQ(target.name, c.name) << (c.value ? c.value : "(null)");
  }
  SetDiagnosticsMuted(false);
}

}  // namespace
}  // namespace zarvik::zrpproc
