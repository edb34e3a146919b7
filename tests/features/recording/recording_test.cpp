// Recording through the outside recorders: the control block, the file
// name, both recorders driven through the feature's commands and frame
// messages, the title and toolbar state, the close, and the menu rules.
// The desktop, the processes, the clock and the waits are fakes that write
// one event log, so the order of what the viewer does is checked as well.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "recording/recording_feature.h"
#include "session_fixture.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/features/fake_session_strip.h"
#include "zarvik/features/fake_shell.h"
#include "zarvik/platform/processes.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik::features {
namespace {

using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::string>;

constexpr platform::NativeWindow kFrame = 0x00A00001;
constexpr platform::NativeWindow kVideoWindow = 0x00C00007;
constexpr platform::NativeWindow kAviWindow = 0x00D00009;
constexpr platform::NativeWindow kPlayerWindow = 0x00E0000B;
const std::string kBase = "DESK, P2P, IP(1.2.3.4 / 5.6.7.8)";

// The desktop and the processes as the recording sees them.
class FakeWorld : public platform::DesktopWindows {
 public:
  std::optional<platform::DesktopWindow> FindByTitle(const std::string& fragment) override {
    for (const auto& w : windows)
      if (w.title.find(fragment) != std::string::npos) return w;
    return std::nullopt;
  }
  std::optional<platform::DesktopWindow> FindByTitlePrefix(const std::string&) override {
    return std::nullopt;
  }
  std::vector<platform::DesktopWindow> WindowsTitled(const std::string& title) override {
    std::vector<platform::DesktopWindow> all;
    for (const auto& w : windows)
      if (w.title == title) all.push_back(w);
    return all;
  }
  std::optional<std::string> Title(platform::NativeWindow id) override {
    for (const auto& w : windows)
      if (w.id == id) return w.title;
    return std::nullopt;
  }
  bool SetTitle(platform::NativeWindow, const std::string&) override { return false; }
  bool PostClose(platform::NativeWindow) override { return false; }
  bool Activate(platform::NativeWindow w) override {
    events.push_back("activate " + std::to_string(w));
    return true;
  }
  bool Post(platform::NativeWindow to, uint32_t m, uint32_t w, uint32_t l) override {
    events.push_back("post " + std::to_string(to) + " " + std::to_string(m) + " " +
                     std::to_string(w) + " " + std::to_string(l));
    return true;
  }
  std::optional<uint32_t> Send(platform::NativeWindow to, uint32_t m, uint32_t w, uint32_t l,
                               std::chrono::milliseconds) override {
    events.push_back("send " + std::to_string(to) + " " + std::to_string(m) + " " +
                     std::to_string(w) + " " + std::to_string(l));
    return 0;
  }
  bool SendCopyData(platform::NativeWindow to, platform::NativeWindow from, uint32_t id,
                    const Bytes& data, std::chrono::milliseconds) override {
    events.push_back("block " + std::to_string(to) + " from " + std::to_string(from) + " id " +
                     std::to_string(id) + " command " +
                     std::to_string(data.size() >= 10 ? LoadLE16(data.data() + 8) : -1));
    blocks.push_back(data);
    blockRoutes.push_back({to, from});
    // A video recorder finishes its file on a stop and goes.
    if (data.size() >= 10 && LoadLE16(data.data() + 8) == 0 && videoRecorders.count(to)) {
      processes.erase(videoRecorders[to]);
      videoRecorders.erase(to);
      std::erase_if(windows, [to](const platform::DesktopWindow& w) { return w.id == to; });
    }
    return true;
  }

  RecorderServices Services(const std::string& dataDirectory) {
    RecorderServices s;
    s.desktop = [this]() -> platform::DesktopWindows& { return *this; };
    s.stopProcess = [this](int pid, const std::string& name) {
      events.push_back("end " + std::to_string(pid) + " " + name);
      auto it = processes.find(pid);
      if (it == processes.end() || it->second != name) return false;
      processes.erase(it);
      return true;
    };
    s.startProcess = [this](const std::string& commandLine, const std::vector<std::string>& env) {
      events.push_back("run " + commandLine);
      processes[nextPid] = commandLine.substr(0, commandLine.find(' '));
      environments[nextPid] = env;
      if (commandLine == "ZRecorderWMV.exe Recording") {
        if (recorderComesUp)
          ShowVideoRecorder(nextPid);
        else
          lateRecorder = nextPid;
        if (afterRecorderStart) afterRecorderStart();
      }
      return nextPid++;
    };
    s.wait = [this](std::chrono::milliseconds ms) {
      events.push_back("wait " + std::to_string(ms.count()));
      // A slow recorder shows its window only after this many waits.
      if (recorderLateBy > 0 && --recorderLateBy == 0) ShowVideoRecorder(lateRecorder);
    };
    s.localTime = [this] { return now; };
    s.now = [this] { return clock; };
    s.dataDirectory = [dataDirectory] { return dataDirectory; };
    s.openFolder = [this](const std::string& folder) { events.push_back("open " + folder); };
    return s;
  }
  // A video recorder's window, made now: on top of the others.
  void ShowVideoRecorder(int pid) {
    lastVideoWindow = kVideoWindow;
    while (videoRecorders.count(lastVideoWindow)) lastVideoWindow += 2;
    videoRecorders[lastVideoWindow] = pid;
    windows.insert(windows.begin(), {lastVideoWindow, "zRecording", uint32_t(pid)});
  }
  // What happened since the last call.
  Events Take() { return std::exchange(events, {}); }

  std::vector<platform::DesktopWindow> windows;
  bool recorderComesUp = true;
  // Runs as a video recorder has been started (another viewer's may come up).
  std::function<void()> afterRecorderStart;
  int recorderLateBy = 0;
  int lateRecorder = -1;
  std::tm now = [] {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 14;
    t.tm_hour = 10;
    t.tm_min = 30;
    t.tm_sec = 15;
    return t;
  }();
  Events events;
  std::vector<Bytes> blocks;
  std::vector<std::pair<platform::NativeWindow, platform::NativeWindow>> blockRoutes;  // to, from
  // The processes started, by process id.
  std::map<int, std::string> processes;
  std::map<int, std::vector<std::string>> environments;
  int nextPid = 100;
  // The video recorders' windows and their processes; the last one started.
  std::map<platform::NativeWindow, int> videoRecorders;
  // The clock of the recordings' running time.
  std::chrono::steady_clock::time_point clock{};
  platform::NativeWindow lastVideoWindow = 0;
};

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    protocol::ClientConnection::Config config;
    config.keyPair = &protocol::testing::SharedKeyPair();
    conn_ = std::make_unique<protocol::ClientConnection>(config);
    conn_->context().commandLine.permissionMask = ~0u;
    seam_ = std::make_unique<FeatureSeam>(conn_->control());
    ports_ = std::make_unique<ConnectionPorts>(*conn_);
    shell_.nativeFrame = kFrame;
    shell_.frameTitle = kBase;
    context_ = std::make_unique<FeatureContext>(
        FeatureContext{ports_->ports(), *seam_, settings_, contracts_, shared_});
    contracts_.Provide<SessionStrip>(strip_);
    feature_ = MakeRecording(*context_, world_.Services(data_.str() + "/"));
  }
  // A fresh session in the same world.
  void Rebuild() {
    feature_.reset();
    context_.reset();
    ports_.reset();
    seam_.reset();
    conn_.reset();
    SetUp();
  }
  void UseWindowRecorder() { conn_->options().recordToAvi = 1; }
  void Run(int id) { ASSERT_TRUE(seam_->RunCommand(id, 0)) << id; }
  void Message(uint32_t m, uintptr_t w = 0) {
    ASSERT_TRUE(seam_->WindowMessage(m, w, 0).has_value()) << m;
  }
  bool Enabled(int id) {
    const Command* c = seam_->FindCommand(id);
    return c && c->enabled && c->enabled();
  }
  std::string Path(const std::string& name) { return data_.str() + "/Record/" + name; }

  testing::ScratchDir data_;
  FakeWorld world_;
  std::unique_ptr<protocol::ClientConnection> conn_;
  std::unique_ptr<FeatureSeam> seam_;
  std::unique_ptr<ConnectionPorts> ports_;
  FeatureSettings settings_;
  FakeShell shell_;
  WindowContracts contracts_{&shell_};
  TypedObjects shared_;
  std::unique_ptr<FeatureContext> context_;
  std::unique_ptr<SessionFeature> feature_;
  std::shared_ptr<FakeSessionStrip> strip_ = std::make_shared<FakeSessionStrip>();
};

const std::string kFrameText = std::to_string(kFrame);
const std::string kVideo = std::to_string(kVideoWindow);
const std::string kAvi = std::to_string(kAviWindow);

TEST(RecorderBlock, HoldsMarkerFrameCommandAndOnlyAStartsPath) {
  const std::string path = "/home/t/Documents/Zarvik/Record/20261214_103015.wmv";
  for (uint16_t command : {0, 1, 2, 3}) {
    Bytes b = BuildRecorderBlock(0x01020304, command, path);
    ASSERT_EQ(b.size(), 268u);
    Bytes expected(268, 0);
    expected[0] = 25;
    StoreLE32(expected.data() + 4, 0x01020304);
    expected[8] = uint8_t(command);
    if (command == 1) std::copy(path.begin(), path.end(), expected.begin() + 10);
    EXPECT_EQ(b, expected) << "command " << command;
  }
  // A path that does not fit keeps its terminating zero inside the block.
  Bytes b = BuildRecorderBlock(1, 1, std::string(300, 'p'));
  ASSERT_EQ(b.size(), 268u);
  EXPECT_EQ(std::string(b.begin() + 10, b.end() - 1), std::string(257, 'p'));
  EXPECT_EQ(b.back(), 0);
}

TEST(RecorderBlock, FileNamesHaveFixedWidthsSoTheySortByTime) {
  struct Case {
    int year, month, day, hour, minute, second;
    const char* name;
  };
  const Case cases[] = {{2026, 12, 14, 10, 30, 15, "20261214_103015.wmv"},
                        {2027, 1, 2, 3, 4, 5, "20270102_030405.wmv"},
                        {999, 9, 9, 0, 0, 0, "09990909_000000.wmv"}};
  for (const Case& c : cases) {
    std::tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    EXPECT_EQ(RecordingFileName(t), c.name);
  }
}

// The video recorder through a whole recording: each command's effect on
// the recorder, the title and the two toolbar buttons.  A second start while
// paused resumes (no new file); pause while paused and stop while idle do
// nothing.
TEST_F(RecordingTest, VideoRecorderStartPauseResumeStop) {
  struct Step {
    int command;
    Events events;
    const char* suffix;
    bool startChecked, pauseChecked;
  };
  const std::string block = "block " + kVideo + " from " + kFrameText + " id 3333 command ";
  const Step steps[] = {
      {cmd::kRecordStart,
       {"run ZRecorderWMV.exe Recording", "wait 500", block + "1"},
       " [Recording]",
       true,
       false},
      {cmd::kRecordPause, {block + "2"}, " [Paused]", false, true},
      {cmd::kRecordPause, {}, " [Paused]", false, true},
      {cmd::kRecordStart, {block + "3"}, " [Recording]", true, false},
      {cmd::kRecordStop, {block + "0"}, "", false, false},
      {cmd::kRecordStop, {}, "", false, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command);
    Run(s.command);
    EXPECT_EQ(world_.Take(), s.events);
    EXPECT_EQ(shell_.frameTitle, kBase + s.suffix);
    EXPECT_EQ(shell_.buttonChecked[cmd::kRecordStart], s.startChecked);
    EXPECT_EQ(shell_.buttonChecked[cmd::kRecordPause], s.pauseChecked);
  }
  ASSERT_EQ(world_.blocks.size(), 4u);
  EXPECT_EQ(world_.blocks[0], BuildRecorderBlock(kFrame, 1, Path("20261214_103015.wmv")));
  for (size_t i = 1; i < 4; ++i)
    EXPECT_EQ(world_.blocks[i], BuildRecorderBlock(kFrame, uint16_t(i == 3 ? 0 : i + 1), ""));
  EXPECT_TRUE(std::filesystem::is_directory(data_ / "Record"));
}

// The strip shows the recording with its running time, which stands still
// while paused and starts from zero with the next recording.
TEST_F(RecordingTest, StripShowsTheRunningTimeAndThePause) {
  using Change = FakeSessionStrip::Change;
  using std::chrono::seconds;
  constexpr auto kRec = SessionStrip::State::kRecording;
  struct Step {
    int command;
    seconds before;  // the clock goes on this much before the command
    Change shown;
  };
  const Step steps[] = {
      {cmd::kRecordStart, seconds(0), {kRec, true, "", seconds(0)}},
      {cmd::kRecordPause, seconds(65), {kRec, true, "paused", std::nullopt}},
      {cmd::kRecordStart, seconds(100), {kRec, true, "", seconds(65)}},
      {cmd::kRecordStop, seconds(10), {kRec, false, "", std::nullopt}},
      {cmd::kRecordStart, seconds(7), {kRec, true, "", seconds(0)}},
  };
  size_t n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command);
    world_.clock += s.before;
    Run(s.command);
    auto changes = strip_->Of(kRec);
    ASSERT_EQ(changes.size(), ++n);
    EXPECT_EQ(changes.back(), s.shown);
  }
  EXPECT_EQ(StripClock(seconds(75 * 60 + 3)), "75:03");
  EXPECT_EQ(StripClock(seconds(59)), "00:59");
}

// A recorder whose window is not up after the first 500 ms is looked for
// again every 100 ms, and the recording starts once it shows.
TEST_F(RecordingTest, SlowVideoRecorderStillGetsItsStartBlock) {
  world_.recorderComesUp = false;
  world_.recorderLateBy = 4;  // the 500 ms wait and three polls
  Run(cmd::kRecordStart);
  const std::string block = "block " + kVideo + " from " + kFrameText + " id 3333 command 1";
  EXPECT_EQ(world_.Take(), (Events{"run ZRecorderWMV.exe Recording", "wait 500", "wait 100",
                                   "wait 100", "wait 100", block}));
  EXPECT_TRUE(std::filesystem::is_directory(data_ / "Record"));
}

// Another viewer's recorder, started a moment after ours, lies on top with
// the same title: the start goes to the window of the process we started.
TEST_F(RecordingTest, AnotherViewersRecorderOnTopIsNotTakenForOurs) {
  constexpr platform::NativeWindow kOtherViewers = 0x00F00001;
  world_.afterRecorderStart = [this] {
    world_.windows.insert(world_.windows.begin(), {kOtherViewers, "zRecording", 4242});
  };
  Run(cmd::kRecordStart);
  const std::string block = "block " + kVideo + " from " + kFrameText + " id 3333 command ";
  EXPECT_EQ(world_.Take(), (Events{"run ZRecorderWMV.exe Recording", "wait 500", block + "1"}));
  Run(cmd::kRecordStop);
  EXPECT_EQ(world_.Take(), Events{block + "0"});
  // A recorder that does not say its process is still found.
  world_.afterRecorderStart = [this] { world_.windows.front().process = 0; };
  Run(cmd::kRecordStart);
  const auto events = world_.Take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "block " + std::to_string(world_.lastVideoWindow) + " from " +
                               kFrameText + " id 3333 command 1");
}

// Before a start the recorder this session started before is ended (and
// given 500 ms to go), another session's is not; without a "zRecording"
// window (a window whose title only contains it does not count) the start is
// abandoned after 5 s but still shown as running.
TEST_F(RecordingTest, VideoStartEndsItsOwnLeftOverRecorderOnlyAndMissesNoWindowQuietly) {
  world_.processes[50] = "ZRecorderWMV.exe";  // another session's
  world_.recorderComesUp = false;
  world_.windows.push_back({kVideoWindow, "zRecording (old)"});
  // It is looked for every 100 ms until 5 s have passed since the start.
  Events lookedFor{"run ZRecorderWMV.exe Recording", "wait 500"};
  lookedFor.insert(lookedFor.end(), 45, "wait 100");
  Run(cmd::kRecordStart);
  EXPECT_EQ(world_.Take(), lookedFor);
  EXPECT_FALSE(std::filesystem::exists(data_ / "Record"));
  EXPECT_EQ(shell_.frameTitle, kBase + " [Recording]");
  Run(cmd::kRecordStop);
  EXPECT_EQ(world_.Take(), Events{});
  EXPECT_EQ(shell_.frameTitle, kBase);

  Run(cmd::kRecordStart);
  Events expected{"end 100 ZRecorderWMV.exe", "wait 500"};
  expected.insert(expected.end(), lookedFor.begin(), lookedFor.end());
  EXPECT_EQ(world_.Take(), expected);
  EXPECT_EQ(world_.processes,
            (std::map<int, std::string>{{50, "ZRecorderWMV.exe"}, {101, "ZRecorderWMV.exe"}}));
}

// The window recorder is started, announces its window (1135) and from then
// on takes 1136 pause, 1134 resume, 1139 after a layout change and 1138 stop.
TEST_F(RecordingTest, WindowRecorderIsDrivenByMessagesAfterItsAnnouncement) {
  UseWindowRecorder();
  struct Step {
    std::function<void()> act;
    Events events;
  };
  const Step steps[] = {
      {[&] { Run(cmd::kRecordStart); }, {"run ZRecorder.exe -Recording"}},
      // Nothing to tell before the recorder has said where it is.
      {[&] { Run(cmd::kRecordPause); }, {}},
      {[&] { Run(cmd::kRecordStart); }, {}},
      {[&] { Message(msg::kRecorderAnnounce, kAviWindow); }, {}},
      {[&] { Run(cmd::kRecordPause); }, {"send " + kAvi + " 1136 0 0"}},
      {[&] { seam_->LayoutChanged(); }, {"post " + kAvi + " 1139 0 0"}},
      {[&] { Run(cmd::kRecordStart); }, {"send " + kAvi + " 1134 0 0"}},
      {[&] { Run(cmd::kRecordStop); }, {"send " + kAvi + " 1138 0 0"}},
      {[&] { seam_->LayoutChanged(); }, {}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    steps[i].act();
    EXPECT_EQ(world_.Take(), steps[i].events) << "step " << i;
  }
  EXPECT_EQ(shell_.frameTitle, kBase);
}

TEST_F(RecordingTest, RecorderAsksForARestartStopWaitStart) {
  Run(cmd::kRecordStart);
  world_.Take();
  world_.now.tm_sec = 59;
  Message(msg::kRecorderRestart);
  const std::string block = "block " + kVideo + " from " + kFrameText + " id 3333 command ";
  // The stopped recorder has gone by itself: nothing to wait for.
  EXPECT_EQ(world_.Take(), (Events{block + "0", "wait 1000", "end 100 ZRecorderWMV.exe",
                                   "run ZRecorderWMV.exe Recording", "wait 500", block + "1"}));
  EXPECT_EQ(world_.blocks.back(), BuildRecorderBlock(kFrame, 1, Path("20261214_103059.wmv")));
  EXPECT_EQ(shell_.frameTitle, kBase + " [Recording]");
  EXPECT_TRUE(Enabled(cmd::kRecordStop));
}

// The frame closing while recording stops the recorder, waits a second and
// ends the session's recorder process; the session's end then has nothing
// left to stop.
TEST_F(RecordingTest, CloseStopsTheRecorderThenEndsItsProcesses) {
  struct Case {
    int recordToAvi;
    bool recording;
    Events events;
  };
  const Case cases[] = {
      {0,
       true,
       {"block " + kVideo + " from " + kFrameText + " id 3333 command 0", "wait 1000",
        "end 100 ZRecorderWMV.exe"}},
      {1, true, {"send " + kAvi + " 1138 0 0", "wait 1000", "end 100 ZRecorder.exe"}},
      {0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recordToAvi);
    Rebuild();
    world_.nextPid = 100;
    conn_->options().recordToAvi = c.recordToAvi;
    if (c.recording) {
      Run(cmd::kRecordStart);
      Message(msg::kRecorderAnnounce, kAviWindow);
      world_.Take();
    }
    seam_->FrameClosing();
    EXPECT_EQ(world_.Take(), c.events);
    feature_->Close();
    EXPECT_EQ(world_.Take(), Events{});
  }
}

// A session that goes without its frame's close still stops the recorder.
TEST_F(RecordingTest, SessionEndWithoutCloseStopsARunningRecording) {
  Run(cmd::kRecordStart);
  world_.Take();
  feature_->Close();
  EXPECT_EQ(world_.Take(),
            Events{"block " + kVideo + " from " + kFrameText + " id 3333 command 0"});
}

// Two sessions of one viewer record at the same time, each with a recorder
// of its own.  The second start, the first session's stop and close leave
// the second recorder running, and every command reaches the recorder of
// the session that gave it.
TEST(RecordingSessions, OneSessionNeverEndsOrDrivesAnothersRecorder) {
  for (int recordToAvi : {0, 1}) {
    SCOPED_TRACE(recordToAvi);
    testing::ScratchDir data;
    FakeWorld world;
    FakeShell shellA, shellB;
    shellA.nativeFrame = kFrame;
    shellB.nativeFrame = kFrame + 2;
    shellA.frameTitle = shellB.frameTitle = kBase;
    auto which = [recordToAvi] { return recordToAvi; };
    RecordingControl a(shellA, which, world.Services(data.str() + "/"));
    RecordingControl b(shellB, which, world.Services(data.str() + "/"));
    // The recorder a session started: its process and the window it talks to.
    auto recorderOf = [&](RecordingControl& session, platform::NativeWindow aviWindow) {
      const int pid = world.nextPid;
      session.StartOrResumeRecording();
      if (recordToAvi) session.RecorderAnnounced(aviWindow);
      EXPECT_TRUE(world.processes.count(pid)) << "no recorder started";
      return std::pair{pid, recordToAvi ? aviWindow : world.lastVideoWindow};
    };
    const auto [pidA, windowA] = recorderOf(a, kAviWindow);
    // The second recorder is slow: while it is not up, the first one's
    // window, titled the same, is the topmost.
    world.recorderComesUp = recordToAvi;
    world.recorderLateBy = recordToAvi ? 0 : 3;
    const auto [pidB, windowB] = recorderOf(b, kAviWindow + 2);
    world.recorderComesUp = true;
    ASSERT_NE(windowA, windowB);
    // Each is told its owner and the frame it records.
    EXPECT_EQ(world.environments[pidA],
              (std::vector<std::string>{platform::OwnerEnvironment(),
                                        "ZARVIK_RECORDER_FRAME=" + std::to_string(kFrame)}));
    EXPECT_EQ(world.environments[pidB].at(1),
              "ZARVIK_RECORDER_FRAME=" + std::to_string(kFrame + 2));
    EXPECT_TRUE(world.processes.count(pidA)) << "the second start ended the first recorder";
    world.Take();

    a.PauseRecording();
    a.StartOrResumeRecording();
    shellA.frameTitle = kBase;
    a.StopForClose();
    EXPECT_FALSE(world.processes.count(pidA)) << "the closed session's recorder is left";
    EXPECT_TRUE(world.processes.count(pidB)) << "the closed session ended the other's recorder";
    const std::string to = recordToAvi ? "send " : "block ";
    for (const std::string& e : world.Take()) {
      if (e.rfind(to, 0) != 0) continue;
      EXPECT_EQ(e.substr(to.size(), e.find(' ', to.size()) - to.size()), std::to_string(windowA))
          << e;
    }
    for (const auto& [target, from] : world.blockRoutes)
      EXPECT_EQ(target, from == kFrame ? windowA : windowB) << "a block from " << from;
    if (!recordToAvi) {
      EXPECT_EQ(world.blockRoutes.size(), 5u) << "two starts, pause, resume, stop";
    }
    EXPECT_TRUE(b.recording());
    EXPECT_EQ(shellB.frameTitle, kBase + " [Recording]");
  }
}

TEST_F(RecordingTest, PlayerOpensTheFolderOrRaisesOrStartsThePlayer) {
  Run(cmd::kPlayer);
  EXPECT_EQ(world_.Take(), Events{"open " + data_.str() + "/Record"});
  UseWindowRecorder();
  Run(cmd::kPlayer);
  EXPECT_EQ(world_.Take(), Events{"run ZPlayer.exe"});
  world_.windows.push_back({kPlayerWindow, " ZarvikPlayer"});
  Run(cmd::kPlayer);
  EXPECT_EQ(world_.Take(), Events{"activate " + std::to_string(kPlayerWindow)});
  Run(cmd::kRecordStart);
  world_.Take();
  Run(cmd::kPlayer);
  EXPECT_EQ(world_.Take(), Events{});
}

// Which items a menu shows enabled in each state; all four need permission
// bit 12, on the menu and on the toolbar.
TEST_F(RecordingTest, MenuRulesFollowTheState) {
  const int ids[] = {cmd::kRecordStart, cmd::kRecordStop, cmd::kRecordPause, cmd::kPlayer};
  struct Case {
    const char* state;
    std::vector<int> commands;
    bool enabled[4];  // start, stop, pause, player
  };
  const Case cases[] = {
      {"idle", {}, {true, false, false, true}},
      {"recording", {cmd::kRecordStart}, {false, true, true, false}},
      {"paused", {cmd::kRecordPause}, {true, true, false, false}},
      {"resumed", {cmd::kRecordStart}, {false, true, true, false}},
      {"stopped", {cmd::kRecordStop}, {true, false, false, true}},
  };
  for (const Case& c : cases) {
    for (int id : c.commands) Run(id);
    for (size_t i = 0; i < 4; ++i)
      EXPECT_EQ(Enabled(ids[i]), c.enabled[i]) << c.state << " " << ids[i];
  }
  for (int id : ids) {
    const Command* c = seam_->FindCommand(id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->permissionBit, 12);
    ASSERT_TRUE(c->button.has_value());
    EXPECT_EQ(c->button->permissionBit, 12);
  }
}

}  // namespace
}  // namespace zarvik::features
