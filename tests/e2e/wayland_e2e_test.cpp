// The viewer program on a Wayland desktop with Xwayland beside it (weston's
// headless backend): with both WAYLAND_DISPLAY and DISPLAY set it must put
// its frame on the X server, where the other programs of the product find
// it -- another program's window messages reach it, and the window recorder
// the viewer starts records it.  A frame on the Wayland side is out of their
// reach.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zarvik/testing/free_port.h"
#include "zarvik/testing/viewer_session.h"
#include "zarvik/testing/wait.h"
#include "zarvik/testing/weston.h"

namespace zarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::WaitUntil;

constexpr int kWmCommand = 273;
constexpr int kRecordStart = 1651, kRecordStop = 1652;  // frame commands
constexpr int kForceClose = 1224;                       // another program's close
constexpr const char* kDesk = "E2E-WAYLAND";

class WaylandDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { weston_ = std::make_unique<testing::Weston>(); }
  static void TearDownTestSuite() { weston_.reset(); }

  void SetUp() override {
    if (weston_->missingPackage()) GTEST_SKIP() << weston_->problem();
    ASSERT_EQ(weston_->problem(), "");
    // Every program started from here is on that desktop, as a program the
    // user starts there is: both displays named, no platform chosen.
    env_.Set("XDG_RUNTIME_DIR", weston_->runtimeDir().c_str());
    env_.Set("WAYLAND_DISPLAY", weston_->waylandDisplay().c_str());
    env_.Set("DISPLAY", weston_->x11Display().c_str());
    env_.Set("QT_QPA_PLATFORM", nullptr);
    // As a Wayland desktop session says; Qt then prefers its Wayland platform.
    env_.Set("XDG_SESSION_TYPE", "wayland");
    session_ = std::make_unique<testing::ViewerSession>();
  }
  void TearDown() override {
    session_.reset();
    env_.Restore();
  }

  // A session of the viewer program, left to choose its platform itself,
  // running with the host's desktop.
  void StartSession(const std::string& settings = "") {
    auto* host = session_->StartHost(
        {"--listen", "0", "--scheme", "1", "--name", kDesk, "--size", "320x240", "--wait", "60"});
    ASSERT_TRUE(host->WaitReady());
    ASSERT_TRUE(session_->StartRelayToHost());
    session_->StartViewer({.settings = settings, .display = testing::ViewerDisplay::kTestProgram});
    ASSERT_TRUE(session_->WaitForDesktop(kDesk, 60s))
        << session_->Trace() << "\n-- host:\n"
        << session_->HostOutput() << "\n-- viewer:\n"
        << session_->ViewerOutput() << "\n-- weston:\n"
        << weston_->Log() << "\n"
        << session_->ViewerState();
  }

  // zarvik-msg on Xwayland's display to the session's frame; its exit status.
  int Frame(const std::string& args) {
    const std::string command = "DISPLAY=" + weston_->x11Display() + " " + ZARVIK_MSG_PROGRAM +
                                " --prefix '" + kDesk + ", ' " + args +
                                " --timeout 3000 >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The frame answers a message from another program on the X server.
  void ExpectFrameOnTheXServer() {
    EXPECT_TRUE(WaitUntil([&] { return Frame("send 0 0 0") == 0; }, 20s))
        << "the frame is not on Xwayland's display " << weston_->x11Display() << "\n-- viewer:\n"
        << session_->ViewerOutput() << "\n-- weston:\n"
        << weston_->Log();
  }
  void CloseFromAnotherProgram() {
    ASSERT_EQ(Frame("post " + std::to_string(kForceClose) + " 0 0"), 0);
    EXPECT_EQ(session_->viewer()->WaitExit(30s), 0) << session_->ViewerOutput();
  }

  static inline std::unique_ptr<testing::Weston> weston_;
  testing::EnvChanges env_;
  std::unique_ptr<testing::ViewerSession> session_;
};

TEST_F(WaylandDesktop, AnotherProgramsWindowMessagesReachTheFrame) {
  StartSession();
  ExpectFrameOnTheXServer();
  CloseFromAnotherProgram();
  EXPECT_NE(session_->Trace().find("Session ends: The session was closed by another program."),
            std::string::npos)
      << session_->Trace();
}

// The window recorder finds the frame on the X server and reads its pixels
// there.
TEST_F(WaylandDesktop, TheWindowRecorderRecordsTheFrame) {
  StartSession("\"vRecToAvi\"=dword:00000001\n");
  ExpectFrameOnTheXServer();
  ASSERT_EQ(Frame("send " + std::to_string(kWmCommand) + " " + std::to_string(kRecordStart) + " 0"),
            0);
  ASSERT_TRUE(WaitUntil(
      [&] { return session_->ViewerOutput().find("ZRecorder: ready") != std::string::npos; }, 20s))
      << session_->ViewerOutput();
  // The file is written out as it is finished (nothing to wait for in it
  // before); its first frame is due the moment the recording starts.
  const fs::path folder = session_->dataDir() / "Record";
  auto recording = [&]() -> std::optional<fs::path> {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) return e.path();
    return std::nullopt;
  };
  ASSERT_TRUE(WaitUntil([&] { return recording().has_value(); }, 20s));
  const fs::path file = *recording();
  ASSERT_EQ(Frame("send " + std::to_string(kWmCommand) + " " + std::to_string(kRecordStop) + " 0"),
            0);
  CloseFromAnotherProgram();
  EXPECT_NE(session_->ViewerOutput().find("ZRecorder: finished (stopped)"), std::string::npos)
      << session_->ViewerOutput();

  EXPECT_EQ(file.extension(), ".avi");
  const std::string probe = testing::CommandOutput(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=width,height,nb_read_frames -of csv=p=0 '" +
      file.string() + "'");
  int width = 0, height = 0, frames = 0;
  ASSERT_EQ(std::sscanf(probe.c_str(), "%d,%d,%d", &width, &height, &frames), 3) << probe;
  std::printf("the recording: %dx%d, %d frames\n", width, height, frames);
  EXPECT_GT(width, 0);
  EXPECT_GT(height, 0);
  EXPECT_GT(frames, 0);
  // The frame's last picture shows the frame (its tool bar, the host's
  // desktop), not the black of a screen with nothing drawn on it.
  const fs::path last = session_->dir().path() / "last.gray";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -sseof -0.5 -i '" + file.string() +
                         "' -frames:v 1 -f rawvideo -pix_fmt gray '" + last.string() + "'")
                            .c_str()),
            0);
  const std::string luma = testing::ReadFile(last);
  ASSERT_EQ(luma.size(), size_t(width) * size_t(height));
  size_t lit = 0;
  for (unsigned char y : luma) lit += y > 32;
  std::printf("%zu of %zu pixels are not black\n", lit, luma.size());
  EXPECT_GT(lit, luma.size() / 4) << "the recording is black\n" << session_->ViewerOutput();
}

// The product's other programs with windows of their own, started on that
// desktop as the viewer or the technician starts them: their windows are on
// the X server, named there as their process's.
TEST_F(WaylandDesktop, TheOtherProgramsWindowsAreOnTheXServer) {
  env_.Set("ZARVIK_DATA_DIR", session_->dataDir().c_str());
  const struct {
    const char* name;
    std::vector<std::string> words;
  } programs[] = {
      {"ZPlayer", {ZPLAYER_PROGRAM}},
      // Receiving: its progress window is up while it waits for the sender.
      {"ZarvikFTServer",
       {FT_SERVER_PROGRAM, "-l", std::to_string(testing::FreeLoopbackPort()), "-standalone"}},
  };
  for (const auto& program : programs) {
    SCOPED_TRACE(program.name);
    const std::string log =
        (session_->dir().path() / (std::string(program.name) + ".log")).string();
    testing::ChildProgram child(program.words, log);
    const std::string search = "DISPLAY=" + weston_->x11Display() + " xdotool search --pid " +
                               std::to_string(child.pid()) + " 2>/dev/null";
    EXPECT_TRUE(WaitUntil([&] { return !testing::CommandOutput(search).empty(); }, 30s))
        << testing::ReadFile(log);
  }
}

}  // namespace
}  // namespace zarvik
