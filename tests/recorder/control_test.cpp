// The viewer's control block as the recorder reads it, and the recording
// time line: pauses leave no gap, a late encoder drops frames.
#include "zarvik/recorder/control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "zarvik/recorder/recording_clock.h"

namespace zarvik::recorder {
namespace {

// Laid out byte by byte as the viewer sends it.
std::vector<uint8_t> Block(uint16_t tag, uint32_t frame, uint16_t command, const std::string& path,
                           size_t size = 268) {
  std::vector<uint8_t> b(size, 0);
  auto put = [&](size_t at, uint64_t v, int n) {
    for (int i = 0; i < n && at + i < b.size(); ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  put(0, tag, 2);
  put(4, frame, 4);
  put(8, command, 2);
  for (size_t i = 0; i < path.size() && 10 + i < b.size(); ++i) b[10 + i] = uint8_t(path[i]);
  return b;
}

// The frame a recorder is told in its environment.
TEST(ControlBlock, FrameWindowFromTheEnvironment) {
  struct Case {
    const char* text;
    std::optional<uint32_t> window;
  };
  const Case cases[] = {
      {"10485761", 10485761u},
      {"0x00a00001", 0xA00001u},
      {"0XFFFFFFFF", 0xFFFFFFFFu},
      {"4294967295", 0xFFFFFFFFu},
      {"4294967296", std::nullopt},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"12ab", std::nullopt},
      {"-5", std::nullopt},
      {" 5", std::nullopt},
      {"0x1g", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFrameWindow(c.text), c.window) << c.text;
}

TEST(ControlBlock, ReadsEveryCommand) {
  struct Case {
    uint16_t command;
    std::string path;
    RecorderCommand expected;
    std::string expectedPath;
  };
  const Case cases[] = {
      {1, "/home/t/Zarvik/Record/20261214_103015.wmv", RecorderCommand::Start,
       "/home/t/Zarvik/Record/20261214_103015.wmv"},
      {1, "C:/Zarvik/Record\\20261214_103015.wmv", RecorderCommand::Start,
       "C:/Zarvik/Record/20261214_103015.wmv"},
      {0, "", RecorderCommand::Stop, ""},
      {2, "", RecorderCommand::Pause, ""},
      {3, "", RecorderCommand::Resume, ""},
  };
  for (const Case& c : cases) {
    std::string why;
    auto block = ParseControlBlock(Block(25, 0x00A00007, c.command, c.path), &why);
    ASSERT_TRUE(block) << c.command << ": " << why;
    EXPECT_EQ(block->command, c.expected);
    EXPECT_EQ(block->frameWindow, 0x00A00007u);
    EXPECT_EQ(block->path, c.expectedPath);
  }
}

TEST(ControlBlock, RefusesMalformedBlocks) {
  const std::string longest(257, 'a');  // fills the field but for its terminator
  ASSERT_TRUE(ParseControlBlock(Block(25, 1, 1, longest), nullptr));
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {"short", Block(25, 1, 0, "", 267)},
      {"long", Block(25, 1, 0, "", 269)},
      {"empty", {}},
      {"tag", Block(26, 1, 0, "")},
      {"command", Block(25, 1, 4, "")},
      {"start without path", Block(25, 1, 1, "")},
      {"unterminated path", Block(25, 1, 1, std::string(258, 'a'))},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(ParseControlBlock(c.data, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
}

using std::chrono::milliseconds;

TEST(RecordingClock, PausesLeaveNoGap) {
  const RecordingClock::Clock::time_point t0{};
  RecordingClock clock(t0);
  clock.Pause(t0 + milliseconds(1500));
  clock.Pause(t0 + milliseconds(1700));  // a second pause changes nothing
  EXPECT_EQ(clock.Recorded(t0 + milliseconds(4000)), milliseconds(1500));
  clock.Resume(t0 + milliseconds(4000));
  EXPECT_EQ(clock.Recorded(t0 + milliseconds(4250)), milliseconds(1750));
  // The frame at 1.6 s of recording is due 0.1 s after the resume.
  EXPECT_EQ(clock.WhenRecorded(milliseconds(1600)), t0 + milliseconds(4100));
}

TEST(RecordingClock, LateFramesAreDroppedNotQueued) {
  const milliseconds period(100);
  EXPECT_EQ(NextFrameIndex(4, milliseconds(430), period), 5);    // on time
  EXPECT_EQ(NextFrameIndex(4, milliseconds(590), period), 5);    // just late
  EXPECT_EQ(NextFrameIndex(4, milliseconds(1250), period), 12);  // 6-11 dropped
}

}  // namespace
}  // namespace zarvik::recorder
