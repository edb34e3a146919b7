/*
 * Checks what Log puts into its file: line ends, the length limit, the level filter and the
 * opening modes. The fixture opens a fresh file at level 10, and the tests read it back while the
 * log is still open, so printed text has to reach the file at once.
 */
#include "zarvik/common/log.h"

#include <gtest/gtest.h>

#include "zarvik/testing/scratch_dir.h"

namespace zarvik {
namespace {

using testing::ReadFile;
using testing::ScratchDir;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.SetMode(Log::kToFile);
    log_.SetLevel(10);
    log_.SetFile((dir_ / "VIEWER.log").string(), false);
    ASSERT_FALSE(log_.openFailed());
  }
  std::string Contents() { return ReadFile(dir_ / "VIEWER.log"); }

  ScratchDir dir_;
  Log log_;
};

TEST_F(LogTest, LineFeedBecomesCarriageReturnLineFeed) {
  log_.Print(3, "Started and Winsock (v %d) initialised\n", 514);
  log_.Print(3, "no newline");
  log_.Print(3, "mid\nline");
  // Only a line feed at the very end of a message is changed; the one inside stays bare.
  EXPECT_EQ(Contents(), "Started and Winsock (v 514) initialised\r\nno newlinemid\nline");
}

TEST_F(LogTest, MessageOf1022CharactersEndingInLineFeedStaysWhole) {
  std::string message(1021, 'x');
  message += '\n';
  log_.Print(0, "%s", message.c_str());
  std::string got = Contents();
  // 1021 x and the line feed make 1022, the limit; the added carriage return comes on top.
  ASSERT_EQ(got.size(), 1023u);
  EXPECT_EQ(got.substr(1019), "xx\r\n");
}

TEST_F(LogTest, LongMessageIsCutAt1022) {
  std::string message(1500, 'y');
  log_.Print(0, "%s", message.c_str());
  EXPECT_EQ(Contents(), std::string(1022, 'y'));
}

TEST_F(LogTest, MessagesAboveTheLevelAreDropped) {
  log_.SetLevel(5);
  log_.Print(10, "every read\n");
  // A message at the level itself passes.
  log_.Print(5, "kept\n");
  EXPECT_EQ(Contents(), "kept\r\n");
}

TEST_F(LogTest, TruncatesUnlessAppending) {
  log_.Print(0, "first");
  // Naming the same file again reopens it, and the flag decides whether the old text stays.
  log_.SetFile((dir_ / "VIEWER.log").string(), true);
  log_.Print(0, "second");
  EXPECT_EQ(Contents(), "firstsecond");
  log_.SetFile((dir_ / "VIEWER.log").string(), false);
  log_.Print(0, "third");
  EXPECT_EQ(Contents(), "third");
}

TEST(LogFile, MissingFolderSwitchesFileOutputOff) {
  ScratchDir dir;
  Log log;
  log.SetLevel(10);
  log.SetFile((dir / "no-such-folder" / "VIEWER.log").string(), false);
  EXPECT_TRUE(log.openFailed());
  EXPECT_FALSE(log.toFile());
  log.Print(0, "goes nowhere\n");  // must not crash
}

}  // namespace
}  // namespace zarvik
