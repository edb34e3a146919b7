// Handing the session to another technician: the picker's list from the
// console, the chosen ID to the console (after the host's consent when the
// feature word asks for it), and the notices of the result.
#include <gtest/gtest.h>

#include "features/support/fake_desktop.h"
#include "features/support/feature_session.h"
#include "hand_over/fake_hand_over_windows.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/technician_blocks.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/testing/recording_target.h"

namespace zarvik::features {
namespace {

using testing::FakeDesktop;
using testing::ScopedDesktop;
using zarvik::testing::RecordingMessageBoxes;
using zarvik::testing::ScopedMessageBoxes;
using Bytes = std::vector<uint8_t>;

constexpr platform::NativeWindow kConsole = 77;
constexpr platform::NativeWindow kFrame = 555;
constexpr uint32_t kHostWindowParam = 4242;

class HandOverTest : public testing::FeatureSessionTest {
 protected:
  HandOverTest() {
    shell.nativeFrame = kFrame;
    Use<HandOverWindows>(windows_);
  }
  void HostBuilt() override {
    // As the relay dialogue leaves it, after the features are built.
    auto& cl = host_->connection().context().commandLine;
    cl.hostWindowParam = kHostWindowParam;
    cl.permissionMask = ~0u;
  }
  // The session past its handshake, with a console.
  void StartWithConsole(uint16_t featureFlags = 0) {
    session->context().consoleWindow = kConsole;
    session->context().commandLine.featureFlags = featureFlags;
    Start();
  }
  void Message(uint32_t m, uintptr_t w = 0) {
    ASSERT_TRUE(seam().WindowMessage(m, w, 0).has_value()) << "message " << m;
  }
  // Opens the picker from its command; the windows give it its dialog.
  FakePickerDialog& OpenPicker() {
    EXPECT_TRUE(Run(cmd::kPassToTechnician));
    EXPECT_NE(windows_->picker, nullptr);
    return windows_->dialog;
  }

  FakeDesktop desktop_;
  ScopedDesktop desktopService_{&desktop_};
  RecordingMessageBoxes boxes_;
  ScopedMessageBoxes boxService_{&boxes_};
  std::shared_ptr<FakeHandOverWindows> windows_ = std::make_shared<FakeHandOverWindows>();
};

TEST_F(HandOverTest, HandOverAsksForTheListShowsItAndSendsTheChosenId) {
  StartWithConsole();
  FakePickerDialog& dialog = OpenPicker();
  EXPECT_TRUE(desktop_.WasPosted({kConsole, msg::kAskTechnicians, kHostWindowParam, kFrame}));
  ASSERT_TRUE(seam().CopyData(msg::kTechnicianList,
                              BuildTechnicianList({{"amy", "Amy Lee"}, {"bob", "Bob"}})));
  ASSERT_EQ(dialog.rows.size(), 2u);
  EXPECT_EQ(dialog.rows[1].id, "bob");
  EXPECT_EQ(dialog.rows[0].name, "Amy Lee");
  windows_->picker->RowSelected("bob");
  EXPECT_EQ(dialog.edit, "bob");
  // The command again only brings the open dialog forward.
  EXPECT_TRUE(Run(cmd::kPassToTechnician));
  EXPECT_EQ(windows_->opened, 1);
  EXPECT_EQ(dialog.raised, 1);
  windows_->picker->ConfirmRequested("bob");
  EXPECT_EQ(dialog.ended, 1);
  auto blocks = desktop_.blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].to, kConsole);
  EXPECT_EQ(blocks[0].from, kFrame);
  EXPECT_EQ(blocks[0].id, msg::kPassRequest);
  EXPECT_EQ(blocks[0].data, BuildPassRequest(kHostWindowParam, "bob"));
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(HandOverTest, EmptyIdIsRemindedAndNotSent) {
  StartWithConsole();
  OpenPicker();
  windows_->picker->ConfirmRequested("");
  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(boxes_.boxes()[0].text, "아이디를 입력하세요.");
  EXPECT_EQ(boxes_.boxes()[0].caption, "Helpora");
  EXPECT_TRUE(desktop_.blocks().empty());
}

TEST_F(HandOverTest, HostIsAskedFirstWhenTheFeatureWordSaysSo) {
  StartWithConsole(0x200);
  OpenPicker();
  windows_->picker->RowActivated("amy");  // a double click confirms
  EXPECT_EQ(host1.Recv(1), Bytes{protocol::kIdCheck});
  EXPECT_TRUE(desktop_.blocks().empty());
  // The host agrees (9 with 0): the ID goes to the console.
  host1.Send(Bytes{9, 0});
  ASSERT_TRUE(frame.WaitFor(msg::kHostPassAnswer));
  Message(msg::kHostPassAnswer, 0);
  ASSERT_EQ(desktop_.blocks().size(), 1u);
  EXPECT_EQ(desktop_.blocks()[0].data, BuildPassRequest(kHostWindowParam, "amy"));
  // The host refuses: the notice, and nothing more for the console.
  Message(msg::kHostPassAnswer, 1);
  EXPECT_EQ(shell.notices(), std::vector<std::string>{res::LoadString(4454)});
  EXPECT_EQ(desktop_.blocks().size(), 1u);
}

TEST_F(HandOverTest, EmptyIdStillAsksTheHostWhenTheFeatureWordSaysSo) {
  StartWithConsole(0x200);
  OpenPicker();
  windows_->picker->ConfirmRequested("");
  EXPECT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(host1.Recv(1), Bytes{protocol::kIdCheck});
}

TEST_F(HandOverTest, ConsoleResultsShowTheirNotice) {
  StartWithConsole();
  auto fmt = [](int id, const std::string& name) {
    return FormatPassResult(res::LoadString(id), name);
  };
  struct Case {
    uint32_t kind;
    std::string expected;  // empty: no notice
  } cases[] = {{0, fmt(4450, "Amy")},
               {1, fmt(4451, "Amy")},
               {2, fmt(4452, "Amy")},
               {3, res::LoadString(4453)},
               {4, ""},
               {0xFFFFFFFF, ""}};
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    ASSERT_TRUE(seam().CopyData(msg::kPassResult, BuildPassResult(c.kind, "Amy")));
    if (!c.expected.empty()) expected.push_back(c.expected);
  }
  // A block shorter than a result is refused.
  seam().CopyData(msg::kPassResult, Bytes(20, 0));
  EXPECT_EQ(shell.notices(), expected);
  EXPECT_NE(expected[0].find("Amy"), std::string::npos);
}

}  // namespace
}  // namespace zarvik::features
