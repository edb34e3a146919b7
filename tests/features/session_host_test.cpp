// Sessions as their host builds them: the features on the seam, the host's
// notices, remote print, the headless windows and the teardown.
#include "zarvik/features/session_host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "features/support/feature_session.h"
#include "remote_print/remote_print.h"
#include "session_fixture.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/testing/free_port.h"
#include "zarvik/testing/recording_target.h"
#include "zarvik/testing/wait.h"

namespace zarvik::features {
namespace {

using protocol::ClientConnection;
using protocol::HeadlessSessionUi;
using protocol::testing::SessionFixture;
using zarvik::testing::ReadFile;
using zarvik::testing::RecordingMessageBoxes;
using zarvik::testing::ScopedEnv;
using zarvik::testing::ScopedMessageBoxes;
using zarvik::testing::ScratchDir;
using zarvik::testing::WaitUntil;
using zarvik::testing::WriteFile;
using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 13 + 5);
  return b;
}

// A session host over the loopback host streams of the protocol fixture;
// zrpproc is a script on PATH that notes its arguments.
class SessionHostTest : public testing::FeatureSessionTest {
 protected:
  void SetUp() override {
    WriteFile(bin_.str() + "/zrpproc", "#!/bin/sh\necho \"$@\" > \"" + bin_.str() + "/started\"\n");
    ::chmod((bin_.str() + "/zrpproc").c_str(), 0755);
    FeatureSessionTest::SetUp();
  }
  void Configure(SessionHostConfig& config) override { config.features.printPort = port_; }
  std::string Archive() const { return jobs_.str() + "/zrpfiles.zip"; }

  ScratchDir jobs_;
  ScopedEnv jobEnv_{"ZRPPROC_DIR", jobs_.str()};
  ScratchDir bin_;
  ScopedEnv path_{"PATH", bin_.str() + ":/usr/bin:/bin"};
  int port_ = zarvik::testing::FreeLoopbackPort(SOCK_DGRAM);
  RecordingMessageBoxes boxes_;
  ScopedMessageBoxes boxService_{&boxes_};
};

TEST_F(SessionHostTest, JobFromTheHostIsWrittenAndPrintedAndTheLoopGoesOn) {
  WriteFile(Archive(), std::string(20000, 'x'));  // an older, longer job
  Start();
  const Bytes job = Pattern(8192);
  host1.Send(ByteWriter().U8(33).U8(0).LE64(job.size()).Take());
  host1.Send(job);
  host1.Send(Bytes{2});  // the next message (a bell) is read in step
  ASSERT_TRUE(WaitUntil([&] { return ui.bells() == 1; }));
  // The job has a folder of its own; the older one is left as it was.
  std::vector<std::string> received;
  for (const auto& e : std::filesystem::directory_iterator(jobs_.str()))
    if (e.is_directory() && e.path().filename().string().rfind("zrprecv-", 0) == 0)
      received.push_back(e.path().string() + "/zrpfiles.zip");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(ReadFile(received[0]), std::string(job.begin(), job.end()));
  EXPECT_EQ(ReadFile(Archive()), std::string(20000, 'x'));
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(bin_.str() + "/started"); }));
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(bin_.str() + "/started") == "-print\n"; }));
}

TEST_F(SessionHostTest, ReadyJobIsSentWholeOnTheControlStreamAndDeleted) {
  Start();
  const Bytes job = Pattern(5000);
  WriteFile(Archive(), std::string(job.begin(), job.end()));
  EXPECT_TRUE(host_->seam().WindowMessage(WM_REMOTE_PRINT_READY, 1, 0).has_value());
  EXPECT_EQ(host1.Recv(9), ByteWriter().U8(33).LE64(job.size()).Take());
  EXPECT_EQ(host1.Recv(job.size()), job);
  // The stream's writer deletes the sent archive.
  EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(Archive()); }));
  EXPECT_FALSE(host_->seam().WindowMessage(platform::WM_CLOSE, 0, 0).has_value());
}

TEST_F(SessionHostTest, NotificationReachesTheFrameWindowOfTheSession) {
  Start();
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port_));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const char text[] = "job:WM_REMOTE_PRINT;";
  ASSERT_EQ(::sendto(fd, text, sizeof text - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            ssize_t(sizeof text - 1));
  ::close(fd);
  EXPECT_TRUE(frame.WaitFor(WM_REMOTE_PRINT_READY));
}

TEST_F(SessionHostTest, RemotePrinterCommandTellsWhetherThePrinterIsThere) {
  const Command* check = host_->seam().FindCommand(cmd::kRemotePrinter);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->popup, MenuPopup::kTools);
  EXPECT_FALSE(check->text.empty());
  ui.SetPrinters({kVirtualPrinterName});
  ASSERT_TRUE(host_->seam().RunCommand(cmd::kRemotePrinter, 0));
  ui.SetPrinters({});
  boxes_.Answer(platform::IDNO);
  ASSERT_TRUE(host_->seam().RunCommand(cmd::kRemotePrinter, 0));
  auto shown = boxes_.boxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, res::LoadString(4461));
  EXPECT_EQ(shown[1].text, res::LoadString(4462));
  EXPECT_EQ(shown[1].flags, platform::MB_YESNO);
  EXPECT_FALSE(host_->seam().RunCommand(1, 0));  // nobody declared it
}

TEST_F(SessionHostTest, HostNoticesReachTheWindows) {
  Start();
  host1.Send(Bytes{2});
  host1.Send(ByteWriter().U8(39).U8(1).Zeros(2).LE32(32513).Take());
  host1.Send(Bytes{40, 3, 0, 0});
  ASSERT_TRUE(WaitUntil([&] { return ui.monitorChanges() == 1; }));
  EXPECT_EQ(ui.bells(), 1);
  EXPECT_EQ(ui.cursorChanges(), 1);
  EXPECT_EQ(session->state().remoteCursorKind(), 1);
  EXPECT_EQ(session->state().remoteCursorId(), 32513u);
  EXPECT_EQ(session->state().monitorCount(), 3);
  EXPECT_TRUE(boxes_.boxes().empty());
}

// Code 11 shows the outcome and ends the session (the box has told the
// technician, so no notice follows); a third byte in the same frame names the
// outcome, its absence means failure.  Other codes do nothing.
class ResultCodeTest : public SessionHostTest,
                       public ::testing::WithParamInterface<std::pair<Bytes, std::string>> {};

TEST_P(ResultCodeTest, ElevenShowsTheOutcomeAndEndsTheSession) {
  Start();
  host1.Send(Bytes{26, 3});
  host1.Send(GetParam().first);
  ASSERT_TRUE(WaitUntil([&] { return host_->endReason().has_value(); }));
  EXPECT_EQ(host_->endReason()->cause, EndCause::kHostRequest);
  EXPECT_FALSE(host_->endReason()->Notify());
  EXPECT_EQ(host_->phase(), SessionPhase::kEnding);
  auto shown = boxes_.boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, GetParam().second);
  EXPECT_EQ(shown[0].caption, "");
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ResultCodeTest,
                         ::testing::Values(std::pair{Bytes{26, 11, 1}, std::string("success")},
                                           std::pair{Bytes{26, 11}, std::string("fail")}));

// The host's one teardown order: readers joined while blocked, the print
// listener's port free again, the windows gone.
TEST_F(SessionHostTest, DestroyingTheHostStopsEverythingItStarted) {
  Start();
  EXPECT_TRUE(ui.windowsBuilt());
  DestroySession();
  EXPECT_FALSE(ui.windowsBuilt());
  RemotePrint probe(nullptr, TraceLog::Process());
  EXPECT_TRUE(probe.StartPrintListener(port_));
}

// An owner with a loop of its own, as the application is.
class LoopOwner : public SessionOwner {
 public:
  const ViewerOptions& defaultOptions() const override { return options_; }
  const std::vector<std::string>& argv() const override { return argv_; }
  platform::EntryLoop& loop() override { return loop_; }
  void RegisterConnection(Session*) override { ++registered; }
  void DeregisterConnection(Session*) override {
    --registered;
    if (registered == 0) loop_.PostQuit(0);
  }
  void SessionEnded(Session* s) override {
    if (owned.get() == s) owned.reset();
  }
  platform::HeadlessEntryLoop loop_;
  ViewerOptions options_;
  std::vector<std::string> argv_{"ZarvikViewer"};
  int registered = 0;
  std::unique_ptr<Session> owned;
};

// Without windows: the user's close request ends the session on the entry
// thread with the quit message, and the last session ends the program.
class HeadlessSessionTest : public SessionFixture {
 protected:
  ClientConnection& CreateSession() override {
    owner_.owned = MakeHeadlessSession(owner_);
    auto* host = dynamic_cast<SessionHost*>(owner_.owned.get());
    EXPECT_NE(host, nullptr);
    return host->connection();
  }
  void DestroySession() override {
    session = nullptr;
    owner_.owned.reset();
  }
  LoopOwner owner_;
};

TEST_F(HeadlessSessionTest, UserCloseSendsTheQuitAndEndsTheProgram) {
  // No windows to build: the headless frame answers once "built".
  session->ui().BuildWindows();
  Start();
  EXPECT_EQ(owner_.registered, 1);
  session->ui().FrameWindow()->Post(platform::WM_CLOSE, 0, 0);
  EXPECT_EQ(owner_.loop_.Run(), 0);
  EXPECT_EQ(host1.Recv(1), Bytes{37});
  EXPECT_EQ(owner_.owned, nullptr);
  EXPECT_EQ(owner_.registered, 0);
}

}  // namespace
}  // namespace zarvik::features
