// A recording of a whole session: the ZarvikViewer program against relaysim
// and hostsim on an X server of the test's own, the real video recorder
// started by the viewer, driven by the frame's commands as another program
// sends them.  The file must last the recorded time without the pause, and
// no recorder may be left once the session has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "suite_display.h"
#include "zarvik/testing/viewer_session.h"
#include "zarvik/testing/xvfb.h"

namespace zarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWmCommand = 273;
constexpr int kWmClose = 1224;  // another program's forced close

// Recorder processes started for this test's data folder (other tests on the
// machine may run recorders of their own).
int RecordersOf(const std::string& dataDir) {
  int count = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink(e.path() / "exe", ec);
    if (ec || exe.filename().string().rfind("ZRecorder", 0) != 0) continue;
    std::ifstream env(e.path() / "environ", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(env)), {});
    if (all.find("ZARVIK_DATA_DIR=" + dataDir + '\0') != std::string::npos) ++count;
  }
  return count;
}

// The two recorders: the video recorder takes blocks from the frame, the
// window recorder starts recording by itself once it has told the frame its
// window.
struct Recorder {
  int recordToAvi;
  const char* extension;
  const char* readyLine;  // in the viewer's output once it records; null: none
};

class RecordingE2E : public testing::WithSuiteDisplay<::testing::TestWithParam<Recorder>> {
 protected:
  void SetUp() override {
    if (!xvfb_->problem().empty()) GTEST_SKIP() << xvfb_->problem();
    if (testing::CommandOutput("command -v ffprobe").empty())
      GTEST_SKIP() << "ffprobe is not installed";
  }
  void TearDown() override {
    if (session_.viewer()) session_.viewer()->Kill(SIGKILL);
  }

  void StartSession() { StartSession(session_, "E2E-REC"); }
  // A session whose frame's title starts with "<name>, ".
  void StartSession(testing::ViewerSession& session, const std::string& name) {
    auto* host = session.StartHost(
        {"--listen", "0", "--scheme", "1", "--name", name, "--size", "320x240", "--wait", "60"});
    ASSERT_TRUE(host->WaitReady());
    ASSERT_TRUE(session.StartRelayToHost());
    // What Qt's desktop bus library keeps to the end under the leak checker
    // is in the tests' suppressions (cmake/lsan_suppressions.txt); the
    // viewer's own leaks still fail its exit status.
    session.StartViewer({.settings = GetParam().recordToAvi ? "\"vRecToAvi\"=dword:00000001\n" : "",
                         .display = testing::ViewerDisplay::kX11,
                         .x11Display = xvfb_->display()});
    ASSERT_TRUE(session.WaitForDesktop(name, 30s)) << session.Trace() << "\n-- host:\n"
                                                   << session.HostOutput() << "\n-- viewer:\n"
                                                   << session.ViewerOutput() << "\n"
                                                   << session.ViewerState();
    // The frame is up once another program can reach it.
    const auto deadline = Clock::now() + 20s;
    while (Frame(name, "send 0 0 0") != 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    ASSERT_EQ(Frame(name, "send 0 0 0"), 0) << "the frame is not on the display";
  }

  // zarvik-msg to the frame of the session named name; its exit status.
  int Frame(const std::string& args) { return Frame("E2E-REC", args); }
  int Frame(const std::string& name, const std::string& args) {
    const std::string command = "DISPLAY=" + xvfb_->display() + " " + ZARVIK_MSG_PROGRAM +
                                " --prefix '" + name + ", ' " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A frame command, handled when this returns.
  Clock::time_point Command(int id) { return Command("E2E-REC", id); }
  Clock::time_point Command(const std::string& name, int id) {
    EXPECT_EQ(Frame(name, "send " + std::to_string(kWmCommand) + " " + std::to_string(id) + " 0"),
              0)
        << name << " " << id;
    return Clock::now();
  }
  // Once the recorder records (at once for the video recorder, which is
  // told by the command itself).
  Clock::time_point Recording(testing::ViewerSession& session, Clock::time_point commanded) {
    const char* ready = GetParam().readyLine;
    if (!ready) return commanded;
    const auto deadline = Clock::now() + 20s;
    while (session.ViewerOutput().find(ready) == std::string::npos && Clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    EXPECT_NE(session.ViewerOutput().find(ready), std::string::npos) << session.ViewerOutput();
    return Clock::now();
  }
  // The one recording in the session's folder and how long it lasts.
  double RecordedSeconds(testing::ViewerSession& session) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(session.dataDir() / "Record", ec))
      files.push_back(e.path());
    EXPECT_EQ(files.size(), 1u) << session.dataDir() << "\n" << session.ViewerOutput();
    if (files.size() != 1) return -1;
    EXPECT_EQ(files[0].extension(), GetParam().extension);
    const std::string probe = testing::CommandOutput(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + files[0].string() + "'");
    EXPECT_FALSE(probe.empty()) << "ffprobe cannot read " << files[0];
    return probe.empty() ? -1 : std::stod(probe);
  }

  testing::ViewerSession session_;
};

TEST_P(RecordingE2E, PausedTimeIsLeftOutAndNoRecorderOutlivesTheSession) {
  StartSession();
  const auto start = Recording(session_, Command(1651));
  std::this_thread::sleep_for(2s);
  const auto pause = Command(1653);
  std::this_thread::sleep_for(1500ms);
  const auto resume = Command(1651);
  std::this_thread::sleep_for(2s);
  const auto stop = Command(1652);
  const double recorded = std::chrono::duration<double>((pause - start) + (stop - resume)).count();

  ASSERT_EQ(Frame("post " + std::to_string(kWmClose) + " 0 0"), 0);
  EXPECT_EQ(session_.viewer()->WaitExit(30s), 0) << session_.ViewerOutput();
  EXPECT_EQ(RecordersOf(session_.dataDir().string()), 0);

  const double lasts = RecordedSeconds(session_);
  std::printf("recorded %.2f s without the pause, the file lasts %.2f s\n", recorded, lasts);
  EXPECT_NEAR(lasts, recorded, 0.7);
}

// Two viewer programs on one desktop start their recorders at the same
// moment; one session stops and closes while the other goes on.  Each file
// is whole and lasts its own session's recording: neither viewer took,
// stopped or ended the other's recorder.
TEST_P(RecordingE2E, TwoViewersRecordingAtOnceKeepTheirOwnRecorders) {
  testing::ViewerSession other;
  StartSession();
  StartSession(other, "E2E-REC-B");
  Clock::time_point commandedA, commandedB;
  std::thread startB([&] { commandedB = Command("E2E-REC-B", 1651); });
  commandedA = Command(1651);
  startB.join();
  const auto startA = Recording(session_, commandedA);
  const auto startB2 = Recording(other, commandedB);
  std::this_thread::sleep_for(1500ms);
  const auto stopA = Command(1652);
  ASSERT_EQ(Frame("post " + std::to_string(kWmClose) + " 0 0"), 0);
  EXPECT_EQ(session_.viewer()->WaitExit(30s), 0) << session_.ViewerOutput();
  EXPECT_EQ(RecordersOf(session_.dataDir().string()), 0);
  EXPECT_EQ(RecordersOf(other.dataDir().string()), 1) << "the other viewer's recorder was ended";
  std::this_thread::sleep_for(1500ms);
  const auto stopB = Command("E2E-REC-B", 1652);
  ASSERT_EQ(Frame("E2E-REC-B", "post " + std::to_string(kWmClose) + " 0 0"), 0);
  EXPECT_EQ(other.viewer()->WaitExit(30s), 0) << other.ViewerOutput();
  EXPECT_EQ(RecordersOf(other.dataDir().string()), 0);

  const double a = RecordedSeconds(session_), b = RecordedSeconds(other);
  const double wantA = std::chrono::duration<double>(stopA - startA).count();
  const double wantB = std::chrono::duration<double>(stopB - startB2).count();
  std::printf("viewer A recorded %.2f s (file %.2f s), viewer B %.2f s (file %.2f s)\n", wantA, a,
              wantB, b);
  EXPECT_NEAR(a, wantA, 0.7);
  EXPECT_NEAR(b, wantB, 0.7);
}

INSTANTIATE_TEST_SUITE_P(Recorders, RecordingE2E,
                         ::testing::Values(Recorder{0, ".wmv", nullptr},
                                           Recorder{1, ".avi", "ZRecorder: ready"}),
                         [](const auto& testInfo) {
                           return std::string(testInfo.param.recordToAvi ? "Window" : "Video");
                         });

}  // namespace
}  // namespace zarvik
