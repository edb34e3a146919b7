/*
 * Checks the trace log as a file of lines, mostly in Base64, and the decoder that reads them back.
 * Lines cuts a stored file at CR LF, DecodeTraceLine turns a line into text, and
 * LooksLikeTraceTime checks the time by its shape, since the value differs from run to run.
 * Further tests cover a second process that finds the log taken, a path that cannot be opened, and
 * several threads printing at once.
 */
#include "zarvik/common/trace_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <sstream>
#include <thread>
#include <vector>

#include "zarvik/testing/scratch_dir.h"

namespace zarvik {
namespace {

using testing::ReadFile;
using testing::ScratchDir;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "every stored line ends in CR LF";
    // Without this stop npos + 2 would wrap to 1 and the loop could run forever.
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// "Www Mmm dd hh:mm:ss yyyy", the day padded with a blank.
bool LooksLikeTraceTime(const std::string& t) {
  const std::string shape = "Aaa Aaa #9 99:99:99 9999";
  if (t.size() != shape.size()) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    switch (shape[i]) {
      case 'A':
        // The cast matters, as isalpha is undefined for a negative char.
        if (!std::isalpha(static_cast<unsigned char>(c))) return false;
        break;
      case 'a':
        if (!std::islower(static_cast<unsigned char>(c))) return false;
        break;
      case '9':
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        break;
      case '#':
        // The first place of the day holds a blank for 1 to 9.
        if (c != ' ' && !std::isdigit(static_cast<unsigned char>(c))) return false;
        break;
      default:
        if (c != shape[i]) return false;
    }
  }
  return true;
}

TEST(TraceLog, EachMessageIsOneBase64LineOfTimeSeparatorAndMessage) {
  ScratchDir dir;
  TraceLog log;
  ASSERT_TRUE(log.Open((dir / "Helpora_Viewer.log").string(), true));
  log.Print(0, "Start ZarvikViewer App\r\n");
  log.Print(2, "value %d", 42);
  auto lines = Lines(ReadFile(dir / "Helpora_Viewer.log"));
  ASSERT_EQ(lines.size(), 2u);

  auto first = DecodeTraceLine(lines[0]);
  ASSERT_TRUE(first);
  // Time, separator and message: 22 letters and blanks plus \r\r\n make 25.
  ASSERT_EQ(first->size(), 24u + 3 + 25);
  EXPECT_TRUE(LooksLikeTraceTime(first->substr(0, 24))) << *first;
  // A message already ending in CR LF gains a second carriage return.
  EXPECT_EQ(first->substr(24), " : Start ZarvikViewer App\r\r\n");

  auto second = DecodeTraceLine(lines[1]);
  ASSERT_TRUE(second);
  // Level 2 puts two tabs in front, so the time starts at 2 and the separator at 2 + 24 = 26.
  EXPECT_EQ(second->substr(0, 2), "\t\t");
  EXPECT_EQ(second->substr(26), " : value 42");
}

TEST(TraceLog, UnencodedLinesAreWrittenAsTheyAre) {
  ScratchDir dir;
  TraceLog log;
  ASSERT_TRUE(log.Open((dir / "t.log").string(), false));
  log.Print(0, "plain\n");
  std::string text = ReadFile(dir / "t.log");
  EXPECT_EQ(text.substr(24), " : plain\r\n");
}

TEST(TraceLog, SecondHolderFallsBackToDoubleLog) {
  ScratchDir dir;
  std::string path = (dir / "Helpora_Viewer.log").string();
  TraceLog first;
  ASSERT_TRUE(first.Open(path, true));
  first.Print(0, "first viewer");

  // Another process stands in for the second viewer.
  pid_t child = fork();
  // The parent still has first open while the child tries the same path.
  if (child == 0) {
    TraceLog second;
    bool ok = second.Open(path, true);
    second.Print(0, "second viewer");
    // _exit leaves without running second's destructor or the test program's exit handlers, so the
    // line must already be in the file.
    _exit(ok && second.openedPath() == path + "_double.log" ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  auto firstLines = Lines(ReadFile(path));
  ASSERT_EQ(firstLines.size(), 1u) << "the refused open must not truncate the holder's file";
  EXPECT_NE(DecodeTraceLine(firstLines[0])->find("first viewer"), std::string::npos);
  auto doubleLines = Lines(ReadFile(path + "_double.log"));
  ASSERT_EQ(doubleLines.size(), 1u);
  EXPECT_NE(DecodeTraceLine(doubleLines[0])->find("second viewer"), std::string::npos);
}

TEST(TraceLog, UnopenableLogIgnoresPrints) {
  ScratchDir dir;
  TraceLog log;
  EXPECT_FALSE(log.Open((dir / "missing" / "x.log").string(), true));
  log.Print(0, "nothing");
  EXPECT_FALSE(log.isOpen());
}

TEST(TraceLog, LinesFromManyThreadsNeverInterleave) {
  ScratchDir dir;
  TraceLog log;
  ASSERT_TRUE(log.Open((dir / "t.log").string(), true));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i)
        log.Print(0, "thread %d line %d %s\n", t, i, std::string(100, 'z').c_str());
    });
  }
  // Joined first, so that the 4 * 200 = 800 lines are complete when the file is read.
  for (auto& th : threads) th.join();
  auto lines = Lines(ReadFile(dir / "t.log"));
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) {
    auto decoded = DecodeTraceLine(line);
    ASSERT_TRUE(decoded);
    // The last 102 characters are 100 z and CR LF; a line broken into by another thread would fail
    // here or in decoding.
    EXPECT_EQ(decoded->substr(decoded->size() - 102), std::string(100, 'z') + "\r\n");
  }
}

TEST(TraceLog, DecodeRejectsLinesThatAreNotBase64) {
  EXPECT_FALSE(DecodeTraceLine("not base64!"));
  EXPECT_EQ(*DecodeTraceLine("aGk="), "hi");
}

}  // namespace
}  // namespace zarvik
