// The session and the console: start and end notices, nothing sent without
// a console, the reconnect toggle, and the hand-over blocks.
#include <gtest/gtest.h>

#include "features/support/fake_desktop.h"
#include "features/support/feature_session.h"
#include "hand_over/fake_hand_over_windows.h"
#include "session_fixture.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/features/session_host.h"
#include "zarvik/platform/desktop_windows.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/session/technician_blocks.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/testing/recording_target.h"
#include "zarvik/testing/wait.h"

namespace zarvik::features {
namespace {

using testing::FakeDesktop;
using testing::ScopedDesktop;
using zarvik::testing::RecordingMessageBoxes;
using zarvik::testing::ScopedMessageBoxes;
using zarvik::testing::WaitUntil;
using Bytes = std::vector<uint8_t>;

constexpr platform::NativeWindow kConsole = 77;
constexpr platform::NativeWindow kFrame = 555;
constexpr uint32_t kHostWindowParam = 4242;

class ConsoleLinkTest : public testing::FeatureSessionTest {
 protected:
  ConsoleLinkTest() {
    shell.nativeFrame = kFrame;
    Use<HandOverWindows>(handOver_);
  }
  // As the relay dialogue leaves it, after the features are built.
  void HostBuilt() override {
    auto& cl = host_->connection().context().commandLine;
    cl.hostWindowParam = kHostWindowParam;
    cl.relayCode = "RC-123";
    cl.permissionMask = ~0u;
  }
  // The session past its handshake, with (or without) a console.
  void StartWithConsole(bool console = true, uint16_t featureFlags = 0, bool transfer = false) {
    if (console) session->context().consoleWindow = kConsole;
    session->context().commandLine.featureFlags = featureFlags;
    session->context().commandLine.transferMode = transfer;
    Start();
  }
  void Message(uint32_t m, uintptr_t w = 0) {
    ASSERT_TRUE(seam().WindowMessage(m, w, 0).has_value()) << "message " << m;
  }
  // Opens the picker from its command; the windows give it its dialog.
  FakePickerDialog& OpenPicker() {
    EXPECT_TRUE(seam().RunCommand(cmd::kPassToTechnician, 0));
    EXPECT_NE(handOver_->picker, nullptr);
    return handOver_->dialog;
  }

  FakeDesktop desktop_;
  ScopedDesktop desktopService_{&desktop_};
  RecordingMessageBoxes boxes_;
  ScopedMessageBoxes boxService_{&boxes_};
  std::shared_ptr<FakeHandOverWindows> handOver_ = std::make_shared<FakeHandOverWindows>();
};

TEST_F(ConsoleLinkTest, ConsoleIsMinimisedToldOfTheStartAndOfTheEnd) {
  StartWithConsole();
  EXPECT_EQ(desktop_.minimized(), std::vector<platform::NativeWindow>{kConsole});
  EXPECT_TRUE(desktop_.WasPosted({kConsole, msg::kSessionStarted, kHostWindowParam, kFrame}));
  host_->Close(false);
  // Why the session ended comes first, then the end itself.
  ASSERT_TRUE(WaitUntil([&] {
    return desktop_.WasPosted({kConsole, msg::kSessionEnded, kHostWindowParam, 0});
  }));
  auto blocks = desktop_.blocks();
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.back().to, kConsole);
  EXPECT_EQ(blocks.back().id, msg::kSessionEndReason);
  const std::string text(blocks.back().data.begin(), blocks.back().data.end());
  EXPECT_EQ(text, "other-program\nThe session was closed by another program.");
}

TEST_F(ConsoleLinkTest, TransferSessionsAnnounceThemselvesAsSuch) {
  StartWithConsole(true, 0, true);
  EXPECT_TRUE(desktop_.WasPosted({kConsole, msg::kTransferStarted, kHostWindowParam, kFrame}));
  EXPECT_FALSE(desktop_.WasPosted({kConsole, msg::kSessionStarted, kHostWindowParam, kFrame}));
}

TEST_F(ConsoleLinkTest, WithoutAConsoleNothingIsSentToOne) {
  StartWithConsole(false);
  FakePickerDialog& dialog = OpenPicker();
  seam().CopyData(msg::kTechnicianList, BuildTechnicianList({{"amy", "Amy"}}));
  handOver_->picker->ConfirmRequested("amy");
  host_->Close(false);
  EXPECT_TRUE(desktop_.posts().empty());
  EXPECT_TRUE(desktop_.blocks().empty());
  EXPECT_TRUE(desktop_.minimized().empty());
  EXPECT_EQ(dialog.rows.size(), 1u);  // a list that arrives is still shown
}

TEST_F(ConsoleLinkTest, HostsReconnectRefusalGoesToTheConsole) {
  StartWithConsole();
  ASSERT_TRUE(seam().RunCommand(cmd::kReconnect, 0));
  EXPECT_TRUE(desktop_.WasPosted({kConsole, msg::kConsoleReconnect, kFrame, 0}));
  EXPECT_TRUE(seam().FindCommand(cmd::kReconnect)->checked());
  // A refusal (result 0) clears the toggle and is passed on with its value.
  host1.Send(Bytes{13, 0, 0, 0, 0x63, 0, 0, 0});
  ASSERT_TRUE(WaitUntil([&] {
    return desktop_.WasPosted({kConsole, msg::kConsoleReconnect, kFrame, 99});
  }));
  EXPECT_FALSE(seam().FindCommand(cmd::kReconnect)->checked());
  // A non-zero result does nothing; message 41 with flag 1 notifies.
  host1.Send(Bytes{38, 1, 0, 0, 5, 0, 0, 0});
  host1.Send(Bytes{41, 1, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(WaitUntil([&] {
    return desktop_.WasPosted({kConsole, msg::kConsoleNotification, kFrame, 0});
  }));
  EXPECT_FALSE(desktop_.WasPosted({kConsole, msg::kConsoleReconnect, kFrame, 5}));
}

TEST_F(ConsoleLinkTest, ReconnectAcknowledgementAndToggleOffReachTheHost) {
  StartWithConsole();
  ASSERT_TRUE(seam().RunCommand(cmd::kReconnect, 0));
  Message(msg::kReconnectAck, 0x01020304);
  EXPECT_EQ(host1.Recv(8), protocol::BuildFlagValue(protocol::kReconnectToggle, 1, 0x01020304));
  // Off again: message 13 with flag 0 and the id the console gave.
  ASSERT_TRUE(seam().RunCommand(cmd::kReconnect, 0));
  EXPECT_EQ(host1.Recv(8), protocol::BuildFlagValue(protocol::kReconnectToggle, 0, 0x01020304));
  // The second variant answers with 38.
  ASSERT_TRUE(seam().RunCommand(cmd::kReconnectConsole, 0));
  Message(msg::kReconnectAck, 7);
  EXPECT_EQ(host1.Recv(8), protocol::BuildFlagValue(protocol::kReconnectToggle2, 1, 7));
}

// ------------------------------------------------------------------ blocks

// The console's blocks, byte for byte: the other tests build them with these.
TEST(TechnicianBlocksTest, ConsoleBlocksHaveTheLayoutTheViewerReads) {
  Bytes list(4 + 2 * 43, 0);
  list[0] = 2;
  std::memcpy(list.data() + 4, "amy", 3);
  std::memcpy(list.data() + 4 + 13, "Amy Lee", 7);
  std::memcpy(list.data() + 4 + 43, "abcdefghijkl", 12);  // cut to 12 and a zero
  std::memcpy(list.data() + 4 + 43 + 13, "Bob", 3);
  EXPECT_EQ(BuildTechnicianList({{"amy", "Amy Lee"}, {"abcdefghijklmnop", "Bob"}}), list);
  Bytes result(68, 0);
  result[2] = 3;
  std::memcpy(result.data() + 23, "Kim", 3);
  EXPECT_EQ(BuildPassResult(3, "Kim"), result);
}

TEST(TechnicianBlocksTest, ListsAreReadAsFarAsTheirCountAndNoFurther) {
  std::vector<Technician> rows;
  Bytes two = BuildTechnicianList({{"amy", "Amy"}, {"bob", "Bob"}});
  ASSERT_TRUE(ParseTechnicianList(two, &rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].name, "Bob");
  Bytes longer = two;
  longer.resize(longer.size() + 100, 'x');
  EXPECT_TRUE(ParseTechnicianList(longer, &rows));
  EXPECT_EQ(rows.size(), 2u);
  Bytes lying = two;
  StoreLE32(lying.data(), 3);
  EXPECT_FALSE(ParseTechnicianList(lying, &rows));
  StoreLE32(lying.data(), 0xFFFFFFFF);
  EXPECT_FALSE(ParseTechnicianList(lying, &rows));
  EXPECT_FALSE(ParseTechnicianList(Bytes{1, 0}, &rows));
  EXPECT_TRUE(ParseTechnicianList(Bytes{0, 0, 0, 0}, &rows));
  EXPECT_TRUE(rows.empty());
}

TEST(TechnicianBlocksTest, TextsEndAtZeroAndComeOutAsUtf8) {
  const uint8_t utf8[] = {0xEA, 0xB9, 0x80, 'a', 0, 'z'};
  EXPECT_EQ(TextFromBytes(utf8, sizeof utf8),
            "\xEA\xB9\x80"
            "a");
  // Not UTF-8 (a cut sequence, a lone continuation byte): taken as Latin-1.
  const uint8_t latin[] = {'A', 0xE9, 0x80};
  EXPECT_EQ(TextFromBytes(latin, sizeof latin), "A\xC3\xA9\xC2\x80");
  // No zero byte: the whole field, never past it.
  const uint8_t full[] = {'a', 'b', 'c'};
  EXPECT_EQ(TextFromBytes(full, 2), "ab");
}

TEST(TechnicianBlocksTest, PassRequestIsTheSixtyEightBytesTheConsoleReads) {
  Bytes b = BuildPassRequest(0x11223344, "abcdefghijklmnop");  // longer than 13
  ASSERT_EQ(b.size(), 68u);
  Bytes expected(68, 0);
  expected[0] = 0x6A;  // 1130
  expected[1] = 0x04;
  expected[2] = 0x44;
  expected[3] = 0x33;
  expected[4] = 0x22;
  expected[5] = 0x11;
  std::memcpy(expected.data() + 19, "abcdefghijklm", 13);
  EXPECT_EQ(b, expected);
  // The console reads back the number and the ID as far as its field goes.
  uint32_t number = 0;
  std::string id;
  ASSERT_TRUE(ParsePassRequest(b, &number, &id));
  EXPECT_EQ(number, 0x11223344u);
  EXPECT_EQ(id, "abcdefghijklm");
  EXPECT_FALSE(ParsePassRequest(Bytes(31, 0), &number, &id));
}

TEST(TechnicianBlocksTest, ResultFormatTakesTheNameAsTextOnly) {
  EXPECT_EQ(FormatPassResult("%s accepted", "Amy %d %s"), "Amy %d %s accepted");
  EXPECT_EQ(FormatPassResult("no name here", "Amy"), "no name here");
  PassResult r;
  EXPECT_FALSE(ParsePassResult(Bytes(67, 0), &r));
  ASSERT_TRUE(ParsePassResult(BuildPassResult(2, "Kim"), &r));
  EXPECT_EQ(r.kind, 2u);
  EXPECT_EQ(r.name, "Kim");
}

}  // namespace
}  // namespace zarvik::features
