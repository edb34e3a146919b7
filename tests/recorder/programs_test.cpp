// The recorder programs and the player as the viewer uses them, on an X
// server of the test's own: a window whose colour the test changes is
// recorded through real control blocks and messages, and the files are
// checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zarvik/platform/desktop_windows.h"
#include "zarvik/recorder/control.h"
#include "zarvik/testing/child_program.h"
#include "zarvik/testing/ready_program.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/testing/wait.h"
#include "zarvik/testing/xvfb.h"

namespace zarvik::recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::DesktopWindowsService;
using platform::IncomingMessage;
using testing::ReadyProgram;

const std::string kProgramDir = RECORDER_PROGRAM_DIR;
constexpr uint32_t kRed = 0xD03020, kGreen = 0x20C040, kBlue = 0x3040D0, kYellow = 0xE0D020;
constexpr char kFrameTitle[] = "Desk, Direct, IP(10.0.0.1 / 10.0.0.2)";

std::unique_ptr<testing::Xvfb> gXvfb;

// The viewer's frame as the recorders see it: a plain window of one colour
// that takes the messages sent to it.
class TestFrame {
 public:
  TestFrame(int x, int y, int width, int height, uint32_t rgb) {
    c_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const uint32_t values[] = {rgb, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, int16_t(x), int16_t(y),
                      uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, window_);
    Sync();
    receiver_ = platform::MakeX11MessageReceiver(
        c_, window_,
        [this](const IncomingMessage& m) {
          std::lock_guard<std::mutex> lock(mutex_);
          messages_.push_back(m);
          return 1u;
        },
        [](const platform::IncomingCopyData&) { return 0u; });
    DesktopWindowsService().SetTitle(window_, kFrameTitle);
    pump_ = std::thread([this] { Pump(); });
  }
  ~TestFrame() {
    stop_ = true;
    pump_.join();
    receiver_.reset();
    xcb_disconnect(c_);
  }

  uint32_t id() const { return window_; }
  void Fill(uint32_t rgb) {
    xcb_change_window_attributes(c_, window_, XCB_CW_BACK_PIXEL, &rgb);
    xcb_clear_area(c_, 0, window_, 0, 0, 0, 0);
    Sync();
  }
  void Configure(int x, int y, int width, int height) {
    const uint32_t values[] = {uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height)};
    xcb_configure_window(c_, window_,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    Sync();
  }
  void Destroy() {
    xcb_destroy_window(c_, window_);
    Sync();
  }
  std::vector<IncomingMessage> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  // A round trip: everything asked before is done when it returns.
  void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  void Pump() {
    while (!stop_) {
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&fd, 1, 50);
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        receiver_->HandleEvent(event);
        std::free(event);
      }
    }
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  std::unique_ptr<platform::DesktopMessageReceiver> receiver_;
  std::mutex mutex_;
  std::vector<IncomingMessage> messages_;
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

struct FileFacts {
  std::string format, codec;
  int width = 0, height = 0;
  double duration = 0;
};

FileFacts Probe(const fs::path& file) {
  std::istringstream in(
      testing::CommandOutput("ffprobe -v error -select_streams v:0 -show_entries "
                             "format=format_name,duration:stream=codec_name,width,height "
                             "-of default=noprint_wrappers=1 " +
                             Quote(file)));
  FileFacts f;
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "format_name") f.format = value;
    if (key == "codec_name") f.codec = value;
    if (key == "width") f.width = std::atoi(value.c_str());
    if (key == "height") f.height = std::atoi(value.c_str());
    if (key == "duration") f.duration = std::atof(value.c_str());
  }
  return f;
}

// Every decoded frame: its time and the mean colour of its centre.
struct Frame {
  double time = 0;
  int r = 0, g = 0, b = 0;
};

std::vector<Frame> DecodeCentres(const fs::path& file, const fs::path& scratch) {
  const fs::path raw = scratch / "centres.rgb";
  testing::CommandOutput(
      "ffmpeg -v error -y -i " + Quote(file) +
      " -fps_mode passthrough -vf 'crop=8:8:(iw-8)/2:(ih-8)/2' -f rawvideo -pix_fmt rgb24 " +
      Quote(raw));
  std::istringstream times(
      testing::CommandOutput("ffprobe -v error -select_streams v:0 -show_entries "
                             "frame=best_effort_timestamp_time -of csv=p=0 " +
                             Quote(file)));
  const std::string pixels = testing::ReadFile(raw);
  std::vector<Frame> frames;
  std::string line;
  for (size_t at = 0; at + 192 <= pixels.size(); at += 192) {
    Frame f;
    if (std::getline(times, line)) f.time = std::atof(line.c_str());
    for (int i = 0; i < 64; ++i) {
      f.r += uint8_t(pixels[at + i * 3]);
      f.g += uint8_t(pixels[at + i * 3 + 1]);
      f.b += uint8_t(pixels[at + i * 3 + 2]);
    }
    f.r /= 64, f.g /= 64, f.b /= 64;
    frames.push_back(f);
  }
  return frames;
}

// Within what YUV 4:2:0 and the codec's quantiser leave of a flat colour.
bool Near(const Frame& f, uint32_t rgb) {
  auto close = [](int a, int b) { return std::abs(a - b) <= 24; };
  return close(f.r, int(rgb >> 16)) && close(f.g, int((rgb >> 8) & 0xFF)) &&
         close(f.b, int(rgb & 0xFF));
}

bool DecodesCleanly(const fs::path& file) {
  return testing::CommandOutput("ffmpeg -v error -xerror -i " + Quote(file) +
                                " -f null - 2>&1; echo rc=$?") == "rc=0\n";
}

// The scenario needs recording time to pass; there is nothing to wait for.
void Record(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

class RecorderPrograms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gXvfb = std::make_unique<testing::Xvfb>("1280x1024x24");
    if (gXvfb->problem().empty()) ::setenv("DISPLAY", gXvfb->display().c_str(), 1);
  }
  static void TearDownTestSuite() { gXvfb.reset(); }
  void SetUp() override {
    if (!gXvfb->problem().empty()) GTEST_SKIP() << gXvfb->problem();
    // The programs' Record folder is the test's.
    dataDir_ = std::make_unique<testing::ScopedEnv>("ZARVIK_DATA_DIR", scratch_.str() + "/");
    if (testing::CommandOutput("(command -v ffprobe; command -v ffmpeg) | wc -l") != "2\n")
      GTEST_SKIP() << "ffmpeg is not installed (package ffmpeg)";
  }

  std::unique_ptr<ReadyProgram> Start(const std::string& program, const std::string& argument) {
    return testing::StartReady({kProgramDir + "/" + program, argument},
                               (scratch_ / (program + ".out")).string());
  }

  // What the viewer sends ZRecorderWMV, laid out byte by byte.
  static bool SendBlock(uint32_t frame, uint16_t command, const std::string& path = "") {
    auto recorder = DesktopWindowsService().FindByTitle("zRecording");
    if (!recorder || recorder->title != "zRecording") return false;
    std::vector<uint8_t> block(268, 0);
    block[0] = 25;
    for (int i = 0; i < 4; ++i) block[4 + i] = uint8_t(frame >> (8 * i));
    block[8] = uint8_t(command);
    std::copy(path.begin(), path.end(), block.begin() + 10);
    return DesktopWindowsService().SendCopyData(recorder->id, frame, 3333, block);
  }

  testing::ScratchDir scratch_;
  std::unique_ptr<testing::ScopedEnv> dataDir_;
};

// Red is recorded, green is shown only while paused, blue after the resume:
// the file holds red then blue, no green, blue continuing where red ended,
// and lasts as long as the two stretches together.
void CheckPausedTimeline(const fs::path& file, const fs::path& scratch, double recorded,
                         double firstStretch) {
  const std::vector<Frame> frames = DecodeCentres(file, scratch);
  ASSERT_GT(frames.size(), 10u);
  size_t firstBlue = frames.size();
  double lastRed = -1;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    EXPECT_FALSE(Near(f, kGreen)) << "frame at " << f.time << " s shows the paused screen";
    if (Near(f, kRed)) lastRed = f.time;
    if (Near(f, kBlue) && firstBlue == frames.size()) firstBlue = i;
    EXPECT_TRUE(Near(f, kRed) || Near(f, kBlue))
        << "frame at " << f.time << " s: " << f.r << "," << f.g << "," << f.b;
  }
  ASSERT_LT(firstBlue, frames.size());
  EXPECT_NEAR(frames[0].time, 0.0, 0.01);
  EXPECT_TRUE(Near(frames[0], kRed));
  EXPECT_LT(lastRed, frames[firstBlue].time);
  // No gap: blue starts where red stopped, one frame later.
  EXPECT_NEAR(frames[firstBlue].time, lastRed + 0.1, 0.15);
  EXPECT_NEAR(frames[firstBlue].time, firstStretch, 0.35);
  EXPECT_NEAR(Probe(file).duration, recorded, 0.4);
}

TEST_F(RecorderPrograms, WmvRecorderFollowsControlBlocksWithoutGapForThePause) {
  TestFrame frame(40, 30, 320, 240, kRed);
  auto recorder = Start("ZRecorderWMV", "Recording");
  ASSERT_TRUE(recorder);
  auto found = DesktopWindowsService().FindByTitle("zRecording");
  ASSERT_TRUE(found);
  EXPECT_EQ(int(found->id), recorder->port("window"));

  const fs::path file = scratch_ / "Record" / "20261214_103015.wmv";
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(SendBlock(frame.id(), 1, file.string()));
  Record(1500ms);
  ASSERT_TRUE(SendBlock(frame.id(), 2));
  const double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  frame.Fill(kGreen);
  Record(1500ms);
  frame.Fill(kBlue);
  const auto t1 = std::chrono::steady_clock::now();
  ASSERT_TRUE(SendBlock(frame.id(), 3));
  Record(1500ms);
  ASSERT_TRUE(SendBlock(frame.id(), 0));
  const double second =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  EXPECT_EQ(recorder->WaitExit(10s), 0) << testing::ReadFile(scratch_ / "ZRecorderWMV.out");

  const FileFacts facts = Probe(file);
  EXPECT_EQ(facts.format, "asf");
  EXPECT_EQ(facts.codec, "wmv2");
  EXPECT_EQ(facts.width, 320);
  EXPECT_EQ(facts.height, 240);
  EXPECT_TRUE(DecodesCleanly(file));
  CheckPausedTimeline(file, scratch_.path(), first + second, first);
}

TEST_F(RecorderPrograms, AviRecorderAnnouncesItselfAndObeysMessages) {
  TestFrame frame(100, 80, 400, 300, kRed);
  auto recorder = Start("ZRecorder", "-Recording");
  ASSERT_TRUE(recorder);
  const auto t0 = std::chrono::steady_clock::now();
  const uint32_t window = uint32_t(recorder->port("window"));
  EXPECT_EQ(recorder->port("frame"), int(frame.id()));
  // Its window is announced to the frame in both parameters of 1135.
  ASSERT_TRUE(testing::WaitUntil([&] { return !frame.messages().empty(); }));
  const IncomingMessage announce = frame.messages()[0];
  EXPECT_EQ(announce.message, 1135u);
  EXPECT_EQ(announce.wParam, window);
  EXPECT_EQ(announce.lParam, window);
  const auto line = recorder->NextLine();
  ASSERT_TRUE(line);
  ASSERT_EQ(line->rfind("ZRecorder: recording ", 0), 0u) << *line;
  const fs::path file = line->substr(21);
  EXPECT_EQ(file.parent_path(), scratch_ / "Record");
  EXPECT_EQ(file.extension(), ".avi");

  Record(1500ms);
  ASSERT_EQ(DesktopWindowsService().Send(window, 1136, 0, 0), 1u);
  const double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  frame.Fill(kGreen);
  Record(1500ms);
  frame.Fill(kBlue);
  const auto t1 = std::chrono::steady_clock::now();
  ASSERT_EQ(DesktopWindowsService().Send(window, 1134, 0, 0), 1u);
  Record(1500ms);
  ASSERT_EQ(DesktopWindowsService().Send(window, 1138, 0, 0), 1u);
  const double second =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  EXPECT_EQ(recorder->WaitExit(10s), 0) << testing::ReadFile(scratch_ / "ZRecorder.out");

  const FileFacts facts = Probe(file);
  EXPECT_EQ(facts.format, "avi");
  EXPECT_EQ(facts.codec, "mpeg4");
  EXPECT_EQ(facts.width, 400);
  EXPECT_EQ(facts.height, 300);
  EXPECT_TRUE(DecodesCleanly(file));
  CheckPausedTimeline(file, scratch_.path(), first + second, first);
  fs::remove(file);
}

// Told its frame, ZRecorder records that window and no other, though
// another session's frame with a session title lies on top of it.
TEST_F(RecorderPrograms, AviRecorderRecordsOnlyTheFrameItIsTold) {
  TestFrame ours(40, 30, 320, 240, kRed);
  TestFrame other(600, 400, 400, 300, kBlue);  // made later, so on top
  testing::ScopedEnv told("ZARVIK_RECORDER_FRAME", std::to_string(ours.id()));
  auto recorder = Start("ZRecorder", "-Recording");
  ASSERT_TRUE(recorder);
  EXPECT_EQ(recorder->port("frame"), int(ours.id()));
  ASSERT_TRUE(testing::WaitUntil([&] { return !ours.messages().empty(); }));
  EXPECT_EQ(ours.messages()[0].message, 1135u);
  const auto line = recorder->NextLine();
  ASSERT_TRUE(line && line->rfind("ZRecorder: recording ", 0) == 0);
  const fs::path file = line->substr(21);
  Record(800ms);
  const uint32_t window = uint32_t(recorder->port("window"));
  ASSERT_EQ(DesktopWindowsService().Send(window, 1138, 0, 0), 1u);
  EXPECT_EQ(recorder->WaitExit(10s), 0) << testing::ReadFile(scratch_ / "ZRecorder.out");
  EXPECT_TRUE(other.messages().empty());
  const FileFacts facts = Probe(file);
  EXPECT_EQ(facts.width, 320);
  EXPECT_EQ(facts.height, 240);
  const std::vector<Frame> frames = DecodeCentres(file, scratch_.path());
  ASSERT_FALSE(frames.empty());
  for (const Frame& f : frames)
    EXPECT_TRUE(Near(f, kRed)) << "frame at " << f.time << " s: " << f.r << "," << f.g << ","
                               << f.b;
  fs::remove(file);
}

// Told its session's frame, ZRecorderWMV refuses another session's start
// and stop blocks and takes its own.
TEST_F(RecorderPrograms, WmvRecorderTakesOnlyItsOwnFramesStart) {
  TestFrame ours(40, 30, 320, 240, kRed);
  TestFrame other(600, 400, 400, 300, kBlue);
  testing::ScopedEnv told("ZARVIK_RECORDER_FRAME", std::to_string(ours.id()));
  auto recorder = Start("ZRecorderWMV", "Recording");
  ASSERT_TRUE(recorder);
  const fs::path file = scratch_ / "ours.wmv";
  ASSERT_TRUE(SendBlock(other.id(), 1, (scratch_ / "other.wmv").string()));
  EXPECT_EQ(recorder->NextLine().value_or(""),
            "ZRecorderWMV: refused start for window " + std::to_string(other.id()) +
                ", this recorder is for window " + std::to_string(ours.id()));
  ASSERT_TRUE(SendBlock(ours.id(), 1, file.string()));
  EXPECT_EQ(recorder->NextLine().value_or("").rfind("ZRecorderWMV: recording window=", 0), 0u);
  Record(500ms);
  ASSERT_TRUE(SendBlock(other.id(), 0));
  EXPECT_EQ(recorder->NextLine().value_or(""),
            "ZRecorderWMV: refused command 0 for window " + std::to_string(other.id()) +
                ", this recorder is for window " + std::to_string(ours.id()));
  ASSERT_TRUE(SendBlock(ours.id(), 0));
  EXPECT_EQ(recorder->WaitExit(10s), 0) << testing::ReadFile(scratch_ / "ZRecorderWMV.out");
  EXPECT_FALSE(fs::exists(scratch_ / "other.wmv"));
  EXPECT_EQ(Probe(file).width, 320);
  EXPECT_TRUE(DecodesCleanly(file));
}

// SIGTERM (as a desktop session ends, or as the viewer asks a recorder to
// finish) and the frame closing (even during a pause) leave a finished
// file; a frame that moves and shrinks stays in the file's size.
TEST_F(RecorderPrograms, EndingsLeaveFinishedFiles) {
  {
    TestFrame frame(0, 0, 320, 240, kRed);
    auto recorder = Start("ZRecorderWMV", "Recording");
    ASSERT_TRUE(recorder);
    const fs::path file = scratch_ / "terminated.wmv";
    ASSERT_TRUE(SendBlock(frame.id(), 1, file.string()));
    ASSERT_TRUE(recorder->NextLine());  // "recording ..."
    Record(1000ms);
    ::kill(recorder->pid(), SIGTERM);
    EXPECT_EQ(recorder->WaitExit(10s), 0);
    EXPECT_TRUE(DecodesCleanly(file));
    EXPECT_NEAR(Probe(file).duration, 1.0, 0.4);
  }
  {
    TestFrame frame(0, 0, 320, 240, kRed);
    auto recorder = Start("ZRecorder", "-Recording");
    ASSERT_TRUE(recorder);
    const auto line = recorder->NextLine();
    ASSERT_TRUE(line && line->rfind("ZRecorder: recording ", 0) == 0);
    const fs::path file = line->substr(21);
    Record(1000ms);
    ::kill(recorder->pid(), SIGTERM);
    EXPECT_EQ(recorder->WaitExit(10s), 0);  // ended by itself, not by the signal
    EXPECT_TRUE(DecodesCleanly(file));
    EXPECT_NEAR(Probe(file).duration, 1.0, 0.4);
    fs::remove(file);
  }
  {
    TestFrame frame(600, 500, 640, 480, kRed);
    auto recorder = Start("ZRecorderWMV", "Recording");
    ASSERT_TRUE(recorder);
    const fs::path file = scratch_ / "closed.wmv";
    ASSERT_TRUE(SendBlock(frame.id(), 1, file.string()));
    Record(800ms);
    // Half the size, partly off the right edge of the 1280x1024 screen.
    frame.Configure(1000, 100, 320, 240);
    frame.Fill(kYellow);
    Record(800ms);
    // Closed while paused: it is watched then too.
    ASSERT_TRUE(SendBlock(frame.id(), 2));
    frame.Destroy();
    EXPECT_EQ(recorder->WaitExit(10s), 0) << testing::ReadFile(scratch_ / "ZRecorderWMV.out");
    const FileFacts facts = Probe(file);
    EXPECT_EQ(facts.format, "asf");
    EXPECT_EQ(facts.width, 640);
    EXPECT_EQ(facts.height, 480);
    EXPECT_NEAR(facts.duration, 1.6, 0.4);
    EXPECT_TRUE(DecodesCleanly(file));
    const std::vector<Frame> frames = DecodeCentres(file, scratch_.path());
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(Near(frames.front(), kRed));
    // The centre of the file is the window's centre (x 160 of 320, still on
    // the screen) in proportion.
    EXPECT_TRUE(Near(frames.back(), kYellow))
        << frames.back().r << "," << frames.back().g << "," << frames.back().b;
  }
}

// What a window shows, as 0xRRGGBB pixels.
struct Snapshot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

Snapshot Grab(uint32_t window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  Snapshot shot;
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  if (geometry) {
    auto* image = xcb_get_image_reply(c,
                                      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                                    geometry->width, geometry->height, ~0u),
                                      nullptr);
    const size_t count = size_t(geometry->width) * geometry->height;
    if (image && xcb_get_image_data_length(image) >= int(count * 4)) {
      const uint8_t* p = xcb_get_image_data(image);
      shot.width = geometry->width;
      shot.height = geometry->height;
      shot.pixels.resize(count);
      for (size_t i = 0; i < count; ++i)
        shot.pixels[i] = uint32_t(p[i * 4 + 2]) << 16 | uint32_t(p[i * 4 + 1]) << 8 | p[i * 4];
    }
    std::free(image);
  }
  std::free(geometry);
  xcb_disconnect(c);
  return shot;
}

bool Near(uint32_t seen, uint32_t rgb) {
  Frame f;
  f.r = int(seen >> 16), f.g = int((seen >> 8) & 0xFF), f.b = int(seen & 0xFF);
  return Near(f, rgb);
}

// The colour of the middle of the player's picture.
uint32_t PlayerCentre(uint32_t window) {
  const Snapshot shot = Grab(window);
  if (shot.pixels.empty()) return 0xFFFFFFFF;
  return shot.At(shot.width / 2, shot.height * 2 / 5);
}

// A stretch of a pixel row: [left, right].
struct Span {
  int left = 0, right = -1;
  int width() const { return right - left + 1; }
  int middle() const { return (left + right) / 2; }
};

// The player's controls as a user finds them: below the picture, a row of
// Open..., Play/Pause, the long seek slider and the time. The picture's lower
// edge is where the window's own background starts under its middle; in the
// row the slider is the widest unbroken stretch of drawing (its groove), and
// the Play/Pause button the stretch just before it. Text inside a button
// leaves gaps of a pixel or two, the spacing between widgets more.
struct PlayerControls {
  int row = -1;  // the slider groove's row, through the buttons too
  Span play, slider;
};

std::optional<PlayerControls> FindControls(const Snapshot& shot) {
  if (shot.pixels.empty()) return std::nullopt;
  const uint32_t background = shot.At(0, 0);  // the layout's margin
  int y = shot.height * 2 / 5;
  while (y < shot.height && shot.At(shot.width / 2, y) != background) ++y;
  PlayerControls best;
  for (; y < shot.height; ++y) {
    std::vector<Span> runs;
    for (int x = 0; x < shot.width; ++x) {
      if (shot.At(x, y) == background) continue;
      if (!runs.empty() && x - runs.back().right <= 3)
        runs.back().right = x;
      else
        runs.push_back({x, x});
    }
    for (size_t i = 1; i < runs.size(); ++i) {
      if (runs[i].width() > best.slider.width()) {
        best.row = y;
        best.slider = runs[i];
        best.play = runs[i - 1];
      }
    }
  }
  if (best.row < 0) return std::nullopt;
  return best;
}

// Presses the left button at one point of a row of the window, moves the
// pointer along the row with the button held and releases it at the other:
// a drag, or a click where both are the same.
void DragAt(uint32_t window, int y, int fromX, int toX) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto* at = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, window, screen->root, 0, int16_t(y)), nullptr);
  ASSERT_TRUE(at);
  const std::string row = " " + std::to_string(at->dst_y);
  const std::string command = "xdotool mousemove " + std::to_string(at->dst_x + fromX) + row +
                              " mousedown 1 mousemove " + std::to_string(at->dst_x + toX) + row +
                              " mouseup 1 2>&1; echo rc=$?";
  std::free(at);
  xcb_disconnect(c);
  EXPECT_EQ(testing::CommandOutput(command), "rc=0\n");
}

// Reads the player's report lines up to the one given; false when it does
// not come.
bool Says(ReadyProgram& player, const std::string& wanted) {
  while (auto line = player.NextLine())
    if (*line == wanted) return true;
  return false;
}

TEST_F(RecorderPrograms, PlayerOpensWithItsTitleAndPlays) {
  // A recording made by ffmpeg: two seconds red, then one second blue.
  const fs::path file = scratch_ / "made.avi";
  testing::CommandOutput(
      "ffmpeg -v error -y -f lavfi -i color=c=0xD03020:s=320x240:r=10:d=2 -f lavfi -i "
      "color=c=0x3040D0:s=320x240:r=10:d=1 -filter_complex concat=n=2:v=1 -c:v mpeg4 -q:v 2 " +
      Quote(file));
  ASSERT_TRUE(fs::exists(file));
  auto player = testing::StartReady({kProgramDir + "/ZPlayer", file.string()},
                                    (scratch_ / "player.out").string());
  ASSERT_TRUE(player);
  auto window = DesktopWindowsService().FindByTitle(kPlayerTitle);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, " ZarvikPlayer");
  auto shows = [&](uint32_t rgb) {
    return testing::WaitUntil([&] { return Near(PlayerCentre(window->id), rgb); }, 10s);
  };
  EXPECT_TRUE(shows(kRed));
  EXPECT_TRUE(shows(kBlue));                      // it moved on by itself
  EXPECT_TRUE(Says(*player, "ZPlayer: paused"));  // the end pauses it
}

// The Play/Pause button and the seek slider, clicked through the X server as
// a person would, on a recording of two seconds each of red, green and blue.
// The pause is watched for longer than the whole red stretch, so a player that
// went on playing would show green. The seeks are made while paused, so the
// colour they bring can only come from the seek, never from playing on.
TEST_F(RecorderPrograms, PlayerPausesResumesAndSeeksByClicks) {
  const fs::path file = scratch_ / "colours.avi";
  testing::CommandOutput(
      "ffmpeg -v error -y -f lavfi -i color=c=0xD03020:s=320x240:r=10:d=2 "
      "-f lavfi -i color=c=0x20C040:s=320x240:r=10:d=2 "
      "-f lavfi -i color=c=0x3040D0:s=320x240:r=10:d=2 "
      "-filter_complex concat=n=3:v=1 -c:v mpeg4 -q:v 2 " +
      Quote(file));
  constexpr auto kStretch = 2s;
  ASSERT_TRUE(fs::exists(file));
  auto player = testing::StartReady({kProgramDir + "/ZPlayer", file.string()},
                                    (scratch_ / "player.out").string());
  ASSERT_TRUE(player);
  const uint32_t window = uint32_t(player->port("window"));
  auto shows = [&](uint32_t rgb) {
    return testing::WaitUntil([&] { return Near(PlayerCentre(window), rgb); }, 10s);
  };
  // Polls the picture until the deadline; false as soon as it is not the colour.
  auto keeps = [&](uint32_t rgb, std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until)
      if (!Near(PlayerCentre(window), rgb)) return false;
    return true;
  };
  ASSERT_TRUE(Says(*player, "ZPlayer: playing"));
  ASSERT_TRUE(shows(kRed));
  const std::optional<PlayerControls> controls = FindControls(Grab(window));
  ASSERT_TRUE(controls);
  ASSERT_GT(controls->slider.width(), 3 * controls->play.width()) << "no seek slider found";
  auto togglePlay = [&] {
    DragAt(window, controls->row, controls->play.middle(), controls->play.middle());
  };

  // 1. Paused while red shows, it stays red.
  togglePlay();
  ASSERT_TRUE(Says(*player, "ZPlayer: paused"));
  EXPECT_TRUE(keeps(kRed, kStretch + 500ms));
  auto along = [&](double part) {
    return controls->slider.left + int(part * controls->slider.width());
  };
  // 2. Played again, it moves on to green. A seek while playing plays on
  //    from there and is no change of state: the next one the player
  //    reports is the pause.
  togglePlay();
  ASSERT_TRUE(Says(*player, "ZPlayer: playing"));
  EXPECT_TRUE(shows(kGreen));
  DragAt(window, controls->row, along(0.05), along(0.05));
  EXPECT_TRUE(shows(kRed));
  togglePlay();
  EXPECT_EQ(player->NextLine().value_or("(nothing)"), "ZPlayer: paused");

  // 3. Seeks by clicks and a drag along the slider.
  struct Seek {
    double from, to;  // of the slider's length
    uint32_t rgb;
  };
  const Seek seeks[] = {
      {0.95, 0.95, kBlue},
      {0.05, 0.05, kRed},
      {0.3, 0.95, kBlue},  // pressed on red, let go on blue
      {0.5, 0.5, kGreen},
  };
  for (const Seek& seek : seeks) {
    SCOPED_TRACE(::testing::Message() << seek.from << " to " << seek.to);
    DragAt(window, controls->row, along(seek.from), along(seek.to));
    EXPECT_TRUE(shows(seek.rgb));
  }
  // Played from the middle, it goes on to blue.
  togglePlay();
  ASSERT_TRUE(Says(*player, "ZPlayer: playing"));
  EXPECT_TRUE(shows(kBlue));
}

}  // namespace
}  // namespace zarvik::recorder
