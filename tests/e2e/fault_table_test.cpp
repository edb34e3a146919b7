// The viewer program, windowed under Xvfb, against a host that misbehaves the
// way real hosts and networks do (hostsim's fault commands) and against other
// programs that flood its frame with window messages.  Each row either ends
// the session -- exactly once, with its reason in the trace and a notice, the
// program exiting with status 0 -- or leaves it going: the window keeps
// answering, the control stream stays in step, and a close from another
// program still ends it at once.  Rows that end the session also run with a
// modal box, dialog or menu of the session open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "suite_display.h"
#include "zarvik/testing/viewer_session.h"
#include "zarvik/testing/wait.h"
#include "zarvik/testing/xvfb.h"

namespace zarvik {
namespace {

using namespace std::chrono_literals;
using testing::WaitUntil;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A modal of the session open while the fault happens.
enum class Modal { kNone, kCloseConfirmation, kAbout, kSendText, kDrawingMenu };

const char* ModalName(Modal m) {
  switch (m) {
    case Modal::kNone:
      return "NoDialog";
    case Modal::kCloseConfirmation:
      return "CloseConfirmation";
    case Modal::kAbout:
      return "About";
    case Modal::kSendText:
      return "SendText";
    case Modal::kDrawingMenu:
      return "DrawingMenu";
  }
  return "?";
}

class FaultTable : public testing::WithSuiteDisplay<::testing::Test> {
 protected:
  void SetUp() override {
    if (!xvfb_->problem().empty()) GTEST_SKIP() << xvfb_->problem();
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is missing";
    display_ = "DISPLAY=" + xvfb_->display() + " ";
    auto* host = session_.StartHost({"--listen", "0", "--scheme", "1", "--name", "FAULT-DESK",
                                     "--size", "320x200", "--control", "-"},
                                    true);
    ASSERT_TRUE(host->WaitReady());
    ASSERT_TRUE(session_.StartRelayToHost());
    // The notice of an end closes by itself after a second here.
    session_.StartViewer({.session = "FAULT-SESSION",
                          .settings = "\"vEndNoticeSeconds\"=dword:00000001\n",
                          .display = testing::ViewerDisplay::kX11,
                          .x11Display = xvfb_->display()});
    ASSERT_TRUE(WaitUntil([&] { return Msg("send 1024") == 0; }, 60s))
        << Trace() << "\n--- hostsim:\n"
        << session_.HostOutput() << "\n--- relay:\n"
        << session_.RelayOutput() << "\n--- viewer:\n"
        << session_.ViewerOutput() << "\n"
        << session_.ViewerState();
    // The host serves the session once the viewer has its desktop.
    ASSERT_TRUE(WaitUntil([&] { return Host("bell") == "ok"; }, 20s));
  }

  std::string Trace() { return session_.Trace(); }
  std::string Host(const std::string& command) { return session_.HostAnswer(command, 30s); }
  // zarvik-msg to the session's frame; its exit status.
  int Msg(const std::string& args) {
    const std::string cmd = display_ + ZARVIK_MSG_PROGRAM + std::string(" --title FAULT-DESK ") +
                            args + " --timeout 3000 >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The window thread answers a message sent to the frame.
  bool Answers() { return Msg("send 1024") == 0; }
  int VisibleWindows() {
    const std::string cmd = display_ + "xdotool search --onlyvisible --pid " +
                            std::to_string(session_.viewer()->pid()) + " 2>/dev/null | wc -l";
    return std::atoi(testing::CommandOutput(cmd).c_str());
  }
  void OpenModal(Modal modal) {
    if (modal == Modal::kNone) return;
    const int before = VisibleWindows();
    switch (modal) {
      case Modal::kCloseConfirmation:
        ASSERT_EQ(Msg("post 16 0"), 0);  // WM_CLOSE 0: the technician's close asks first
        break;
      case Modal::kAbout:
        ASSERT_EQ(Msg("post 273 1626"), 0);
        break;
      case Modal::kSendText:
        ASSERT_EQ(Msg("post 273 1656"), 0);
        break;
      case Modal::kDrawingMenu:
        // Drawing on, then its pen-width pop-up menu.
        ASSERT_EQ(Msg("post 273 1638"), 0);
        ASSERT_EQ(Msg("post 273 1647"), 0);
        break;
      case Modal::kNone:
        break;
    }
    ASSERT_TRUE(WaitUntil([&] { return VisibleWindows() > before; }, 20s)) << ModalName(modal);
  }
  // The session ended once, for this reason, and the program with it.
  void ExpectEnded(const std::string& reason) {
    EXPECT_TRUE(WaitUntil([&] { return Trace().find("Session ends: ") != std::string::npos; }, 20s))
        << Trace();
    EXPECT_EQ(session_.viewer()->WaitExit(std::chrono::seconds(30)), 0) << session_.ViewerOutput();
    const std::string trace = Trace();
    EXPECT_EQ(Count(trace, "Session ends: "), 1u) << trace;
    EXPECT_NE(trace.find("Session ends: " + reason), std::string::npos) << trace;
    EXPECT_NE(trace.find("Exit ZarvikViewer"), std::string::npos);
  }
  // The session goes on: the window answers, the control stream is read in
  // step (a clipboard text after the fault is read), and another program's
  // close still ends it.
  void ExpectGoesOnAndCloses() {
    EXPECT_TRUE(Answers());
    const size_t before = Count(Trace(), "Read Remote Clipboard Text");
    EXPECT_EQ(Host("clipboard after the fault"), "ok");
    EXPECT_TRUE(
        WaitUntil([&] { return Count(Trace(), "Read Remote Clipboard Text") > before; }, 20s))
        << Trace();
    EXPECT_EQ(Trace().find("Session ends: "), std::string::npos) << Trace();
    CloseFromAnotherProgram();
  }
  void CloseFromAnotherProgram() {
    EXPECT_EQ(Msg("post 1224"), 0);
    EXPECT_EQ(session_.viewer()->WaitExit(std::chrono::seconds(15)), 0);
    const std::string trace = Trace();
    EXPECT_EQ(Count(trace, "Session ends: "), 1u) << trace;
    EXPECT_NE(trace.find("Session ends: The session was closed by another program."),
              std::string::npos)
        << trace;
  }

  testing::ViewerSession session_;
  std::string display_;
};

// ---- Rows that end the session, each with and without a modal open.
struct EndingRow {
  const char* name;
  const char* command;  // hostsim's, or "msg ..." for a message from another program
  const char* reason;
};
const EndingRow kEndingRows[] = {
    {"ControlClosed", "close control", "The remote computer closed the connection."},
    {"UpdateClosed", "close update", "The remote computer closed the connection."},
    {"BothClosed", "close both", "The remote computer closed the connection."},
    {"Reset", "reset", "The network connection to the remote computer was lost"},
    {"RejectedRectangle", "bad-rect",
     "The remote computer sent data this viewer cannot read: on the update stream, a rectangle of "
     "encoding 7"},
    {"ForcedCloseByAnotherProgram", "msg post 1224", "The session was closed by another program."},
};

class FaultEnds : public FaultTable,
                  public ::testing::WithParamInterface<std::tuple<EndingRow, Modal>> {};

TEST_P(FaultEnds, OnceWithItsReason) {
  const auto& [row, modal] = GetParam();
  OpenModal(modal);
  EXPECT_TRUE(Answers());
  const std::string command = row.command;
  if (command.rfind("msg ", 0) == 0) {
    EXPECT_EQ(Msg(command.substr(4)), 0);
  } else {
    EXPECT_EQ(Host(command), "ok");
  }
  ExpectEnded(row.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FaultEnds,
    ::testing::Combine(::testing::ValuesIn(kEndingRows),
                       ::testing::Values(Modal::kNone, Modal::kCloseConfirmation, Modal::kAbout,
                                         Modal::kSendText, Modal::kDrawingMenu)),
    [](const auto& testInfo) {
      return std::string(std::get<0>(testInfo.param).name) + "_" +
             ModalName(std::get<1>(testInfo.param));
    });

// ---- Rows that leave the session going.

// A host that stops reading both streams while the technician types, moves
// the pointer and pastes 20 MB: the window stays free, and closes at once.
TEST_F(FaultTable, HostThatStopsReadingLeavesTheWindowFree) {
  EXPECT_EQ(Host("stop-reading both"), "ok");
  const std::string window =
      testing::CommandOutput(display_ + "xdotool search --name FAULT-DESK 2>/dev/null | head -1");
  ASSERT_FALSE(window.empty());
  const std::string w = window.substr(0, window.find('\n'));
  const std::string paste = (session_.dir() / "paste.txt").string();
  ASSERT_EQ(std::system(("head -c 20000000 /dev/zero | tr '\\0' p > " + paste).c_str()), 0);
  if (std::system("command -v xclip >/dev/null") == 0)
    std::system((display_ + "xclip -selection clipboard -i " + paste + " &").c_str());
  for (int round = 0; round < 5; ++round) {
    std::system((display_ + "xdotool mousemove --window " + w + " " + std::to_string(20 + round) +
                 " 30 type --window " + w + " 'typing while the host reads nothing'")
                    .c_str());
    EXPECT_TRUE(Answers()) << "round " << round;
  }
  EXPECT_EQ(Trace().find("Session ends: "), std::string::npos);
  CloseFromAnotherProgram();
}

// A host that freezes (reads nothing, sends nothing) leaves the window free
// and closable.
TEST_F(FaultTable, FrozenHostLeavesTheWindowFreeAndClosable) {
  EXPECT_EQ(Host("freeze"), "ok");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Answers());
  CloseFromAnotherProgram();
}

// The control stream stopping inside a message leaves the window free.
TEST_F(FaultTable, ControlStreamStalledInsideAMessage) {
  EXPECT_EQ(Host("stall-control"), "ok");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Answers());
  CloseFromAnotherProgram();
}

// Skipped messages of any length, over-long process paths and floods of
// window messages leave the session going in step.
struct GoingRow {
  const char* name;
  const char* hostCommand;  // null: none
  const char* flood;        // zarvik-msg arguments, null: none
};
const GoingRow kGoingRows[] = {
    {"Skipped200MB", "skip 200", nullptr},
    {"ProcessPath300", "process-list-long 300", nullptr},
    {"Quality1144Flood", nullptr, "post 1144 0 --repeat 100000"},
    {"HideFlood", nullptr, "post 1146 --repeat 50000"},
};

class FaultGoesOn : public FaultTable, public ::testing::WithParamInterface<GoingRow> {};

TEST_P(FaultGoesOn, InStep) {
  const GoingRow& row = GetParam();
  if (row.hostCommand) {
    EXPECT_EQ(Host(row.hostCommand), "ok");
  }
  if (row.flood) {
    EXPECT_EQ(Msg(row.flood), 0);
    if (std::string(row.flood).find("1146") != std::string::npos) {
      EXPECT_EQ(Msg("post 1147 --repeat 50000"), 0);
    }
  }
  ExpectGoesOnAndCloses();
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultGoesOn, ::testing::ValuesIn(kGoingRows),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace zarvik
