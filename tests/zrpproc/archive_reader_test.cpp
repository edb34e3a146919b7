/*
 * Builds real zip files in a scratch folder, unpacks them into a job folder and checks the result
 * status together with the tree left on disk. Entry names are first reduced to a bare file name,
 * and unwanted ones are skipped without failing the archive. Broken limits, false sizes and
 * damaged data refuse the whole archive, and then whatever was already unpacked has to be gone.
 * Comparing the tree from the scratch root, one level above the job folder, also exposes files
 * written outside it.
 */
#include "zarvik/zrpproc/archive_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zarvik/testing/scratch_dir.h"
#include "zarvik/zrpproc/diagnostics.h"
#include "zrpproc_fixtures.h"

namespace zarvik::zrpproc {
namespace {

namespace fs = std::filesystem;
using fixtures::TreeOf;
using fixtures::WriteZip;
using fixtures::ZipEntry;
using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

using Strings = std::vector<std::string>;

// Slash and backslash both separate components, whatever the platform. A result of "" means there
// is no usable file name, as for "." and "..", while "..." is an ordinary name. The explicit
// length 17 keeps the embedded NUL in the last case; the name must be cut there before it is
// split, or the result would be "x".
TEST(ZrpprocEntryFileNameTest, KeepsOnlyTheLastComponent) {
  struct Case {
    std::string stored;
    std::string expected;
  } cases[] = {
      {"zrpimg1.png", "zrpimg1.png"},
      {"a/b/zrpimg2.png", "zrpimg2.png"},
      {"../../zrpimg3.png", "zrpimg3.png"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\evil.png", "evil.png"},
      {"C:\\Windows\\evil.png", "evil.png"},
      {"a/..\\b/./c", "c"},
      {"...", "..."},
      {"dir/", ""},
      {"dir\\", ""},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"a/..", ""},
      {"a\\.", ""},
      {std::string("zrpimg4.png\0/../x", 17), "zrpimg4.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(EntryFileName(c.stored), c.expected) << c.stored;
}

class ZrpprocArchiveReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The switch outlives a single test, so TearDown has to set it back.
    SetDiagnosticsMuted(true);
    fs::create_directory(job_);
  }
  void TearDown() override { SetDiagnosticsMuted(false); }

  UnpackResult Unpack(const UnpackLimits& limits = {}) {
    return UnpackArchive(archive_.string(), job_.string(), limits);
  }

  ScratchDir root_;
  // Initialised from root_, and archive_ from job_, so the declaration order matters. The archive
  // sits in the very folder it is unpacked into.
  fs::path job_ = root_ / "job";
  fs::path archive_ = job_ / "zrpfiles.zip";
};

TEST_F(ZrpprocArchiveReaderTest, ExtractsEveryEntryInOrder) {
  std::string big(200000, '\0');
  // The i / 251 term shifts the pattern as it goes, so a block written twice or out of order would
  // show up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  WriteZip(archive_, {{"zrpimg1.png", "one"}, {"zrpimg2.png", big}, {"empty-zrpimg", ""}});

  UnpackResult result = Unpack();
  EXPECT_EQ(result.status, UnpackStatus::kUnpacked);
  EXPECT_EQ(result.written, (Strings{"zrpimg1.png", "zrpimg2.png", "empty-zrpimg"}));
  EXPECT_EQ(result.bytes, 3u + big.size());
  EXPECT_EQ(ReadFile(job_ / "zrpimg1.png"), "one");
  EXPECT_EQ(ReadFile(job_ / "zrpimg2.png"), big);
  EXPECT_TRUE(fs::is_regular_file(job_ / "empty-zrpimg"));
  EXPECT_EQ(fs::file_size(job_ / "empty-zrpimg"), 0u);
}

TEST_F(ZrpprocArchiveReaderTest, MissingArchiveIsNoArchive) {
  // Absence has its own status, apart from kRefused, and creates nothing.
  UnpackResult result = Unpack();
  EXPECT_EQ(result.status, UnpackStatus::kNoArchive);
  EXPECT_EQ(TreeOf(root_.path()), (Strings{"job"}));
}

TEST_F(ZrpprocArchiveReaderTest, EntryNamesCannotLeaveTheFolder) {
  WriteZip(archive_, {
                         {"../zrpimg1.png", "1"},
                         {"../../zrpimg2.png", "2"},
                         {(root_ / "zrpimg3.png").string(), "3"},
                         {"sub/dir/zrpimg4.png", "4"},
                         {"..\\zrpimg5.png", "5"},
                         {"sub/", ""},
                         {"", "6"},
                         {".", "7"},
                         {"..", "8"},
                         {"zrpimg/..", "9"},
                         {"zrpfiles.zip", "would replace the archive"},
                         {"zrpproc", "would replace the program"},
                         {"../lib/libzrpimg.so/viewer.so", "would plant a module"},
                     });
  UnpackResult result = Unpack();
  EXPECT_EQ(result.status, UnpackStatus::kUnpacked);
  // Five of the thirteen entries are written. Skipped are the five without a usable name, the
  // archive's own name, zrpproc, and viewer.so, whose zrpimg occurs only in the folder part that
  // is cut off.
  EXPECT_EQ(result.skipped, 8u);
  EXPECT_EQ(result.written,
            (Strings{"zrpimg1.png", "zrpimg2.png", "zrpimg3.png", "zrpimg4.png", "zrpimg5.png"}));
  EXPECT_EQ(TreeOf(root_.path()),
            (Strings{"job", "job/zrpfiles.zip", "job/zrpimg1.png", "job/zrpimg2.png",
                     "job/zrpimg3.png", "job/zrpimg4.png", "job/zrpimg5.png"}));
  EXPECT_EQ(ReadFile(job_ / "zrpimg4.png"), "4");
  EXPECT_EQ(ReadFile(job_ / "zrpimg5.png"), "5");
}

TEST_F(ZrpprocArchiveReaderTest, PlantedLinkIsReplacedNotFollowed) {
  WriteFile(root_ / "outside.txt", "keep");
  // The target is relative to the job folder and so names root_ / "outside.txt". Opening the
  // existing name for writing would overwrite that file through the link.
  fs::create_symlink("../outside.txt", job_ / "zrpimg1.png");
  WriteZip(archive_, {{"zrpimg1.png", "page"}});

  EXPECT_EQ(Unpack().status, UnpackStatus::kUnpacked);
  EXPECT_EQ(ReadFile(root_ / "outside.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(job_ / "zrpimg1.png"));
  EXPECT_EQ(ReadFile(job_ / "zrpimg1.png"), "page");
}

// Each hostile archive starts with a good page, which must be gone again
// after the refusal; a file that was there before stays.
TEST_F(ZrpprocArchiveReaderTest, HostileArchivesAreRefusedAndLeaveNothing) {
  const std::string good = "good page";
  // 8 MiB of zeros compress to very little, so the archive's own size gives no hint of what it
  // unpacks to.
  std::string zeros(8 << 20, '\0');
  std::string half(512 << 10, 'h');
  std::vector<ZipEntry> flood{{"zrpimg1.png", good}};
  // Together with the first page this makes exactly one entry more than allowed.
  for (size_t i = 0; i < kMaxArchiveEntries; ++i) {
    flood.push_back({"zrpimg" + std::to_string(i + 2) + ".png", "x"});
  }

  // A third value in an entry is the size it declares instead of its real one. Limits are entry
  // count, bytes per entry and bytes in total. In the total case each 512 KiB entry fits, but two
  // of them plus the 9 bytes of the good page pass 1 MiB by 9.
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    UnpackLimits limits;
  } cases[] = {
      {"more entries than the limit", flood, {}},
      {"declared size over the entry limit",
       {{"zrpimg1.png", good}, {"zrpimg2.png", "tiny", uint64_t{1} << 40}},
       {}},
      {"zip bomb over the entry limit",
       {{"zrpimg1.png", good}, {"zrpimg2.png", zeros}},
       {kMaxArchiveEntries, 1 << 20, 64 << 20}},
      {"entries together over the total limit",
       {{"zrpimg1.png", good}, {"zrpimg2.png", half}, {"zrpimg3.png", half}},
       {kMaxArchiveEntries, 1 << 20, 1 << 20}},
      {"bomb that declares a small size", {{"zrpimg1.png", good}, {"zrpimg2.png", zeros, 100}}, {}},
      {"entry that declares more than it holds",
       {{"zrpimg1.png", good}, {"zrpimg2.png", half, half.size() + 1000}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clean-up may remove only what this run unpacked, so a file from before has to survive every
    // case.
    WriteFile(job_ / "earlier.txt", "earlier");
    WriteZip(archive_, c.entries);
    UnpackResult result = Unpack(c.limits);
    EXPECT_EQ(result.status, UnpackStatus::kRefused);
    EXPECT_FALSE(result.reason.empty());
    // The good page was listed first, yet the list must not name files that have been removed
    // again.
    EXPECT_TRUE(result.written.empty());
    EXPECT_EQ(TreeOf(root_.path()), (Strings{"job", "job/earlier.txt", "job/zrpfiles.zip"}));
  }
}

TEST_F(ZrpprocArchiveReaderTest, DamagedOrTruncatedArchiveIsRefused) {
  std::string data(100000, '\0');
  uint32_t lcg = 12345;
  // A fixed seed gives the same noise on every run. Noise hardly compresses, so offset 1000 is
  // sure to lie in the first entry's data.
  for (char& c : data) c = static_cast<char>((lcg = lcg * 1103515245u + 12345u) >> 24);
  WriteZip(archive_, {{"zrpimg1.png", data}, {"zrpimg2.png", data}});
  const std::string whole = ReadFile(archive_);

  std::string flipped = whole;
  // A byte inside the first entry's compressed data.
  flipped[1000] = static_cast<char>(flipped[1000] ^ 0x55);
  ASSERT_GT(whole.size(), 2 * data.size());
  std::vector<std::string> variants = {flipped, ""};
  // 10 ends inside the first local header and 30 right after its fixed part. The end record of a
  // zip without a comment takes 22 bytes, so the last cut removes just that, and 60 also cuts into
  // the last directory entry.
  for (size_t cut :
       {size_t{10}, size_t{30}, whole.size() / 2, whole.size() - 60, whole.size() - 22}) {
    variants.push_back(whole.substr(0, cut));
  }
  for (size_t i = 0; i < variants.size(); ++i) {
    SCOPED_TRACE("variant " + std::to_string(i));
    WriteFile(archive_, variants[i]);
    UnpackResult result = Unpack();
    EXPECT_EQ(result.status, UnpackStatus::kRefused);
    // The first page may be intact when damage turns up later, and still must not stay.
    EXPECT_EQ(TreeOf(root_.path()), (Strings{"job", "job/zrpfiles.zip"}));
  }
}

}  // namespace
}  // namespace zarvik::zrpproc
