/*
 * Runs print mode inside the test process: RunPrintMode works on a scratch folder with a callback
 * in place of real printing, and the folder is listed during the callback and again after the
 * return. The other tests call the folder, page name and print target helpers directly with fixed
 * inputs. Diagnostics are muted around inputs that get refused and switched back on afterwards,
 * because the setting is shared by the whole process.
 */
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
using fixtures::TreeOf;
using fixtures::WriteZip;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::WriteFile;

using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

TEST(ZrpprocPrintModeTest, PrintsFromTheUnpackedJobThenClearsTheFolder) {
  ScratchDir dir;
  WriteFile(dir / "notes.txt", "unrelated");
  WriteFile(dir / "old-zrpimg.tmp", "left from an earlier run");
  WriteZip(dir / "zrpfiles.zip", {{"zrpimg1.png", "first"}, {"pages/zrpimg2.png", "second"}});

  // Filled inside the callback, because the folder has already been cleared when RunPrintMode
  // returns.
  Strings seen;
  unsigned pages = 0;
  UnpackResult result = RunPrintMode(dir.str(), [&] {
    seen = TreeOf(dir.path());
    pages = CountPages(dir.str());
    // The entry was stored as pages/zrpimg2.png but is read back directly from the job folder, so
    // unpacking drops the folder part.
    EXPECT_EQ(ReadFile(PageImagePath(dir.str(), 2)), "second");
  });
  EXPECT_EQ(result.status, UnpackStatus::kUnpacked);
  // The archive is gone before printing; leftovers count as pages too.
  EXPECT_EQ(seen, (Strings{"notes.txt", "old-zrpimg.tmp", "zrpimg1.png", "zrpimg2.png"}));
  EXPECT_EQ(pages, 3u);
  EXPECT_EQ(TreeOf(dir.path()), (Strings{"notes.txt"}));
}

TEST(ZrpprocPrintModeTest, RefusedArchiveStillClearsTheFolder) {
  SetDiagnosticsMuted(true);
  ScratchDir dir;
  WriteFile(dir / "zrpfiles.zip", "this is not a zip archive");
  // Printing is still expected to run after a refusal, with zero pages to print.
  bool printed = false;
  UnpackResult result = RunPrintMode(dir.str(), [&] {
    printed = true;
    EXPECT_EQ(CountPages(dir.str()), 0u);
  });
  SetDiagnosticsMuted(false);
  EXPECT_EQ(result.status, UnpackStatus::kRefused);
  EXPECT_TRUE(printed);
  EXPECT_TRUE(TreeOf(dir.path()).empty());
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
