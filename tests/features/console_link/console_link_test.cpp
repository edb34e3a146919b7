// The session and the console and other programs of the desktop: start and
// end notices, the hand-over, the reconnect toggle, the frame messages other
// programs send, session restore, and the hand-over blocks.
#include <gtest/gtest.h>

#include <mutex>

#include "features/support/feature_session.h"
#include "session_fixture.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/features/session_host.h"
#include "zarvik/platform/desktop_windows.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/session/ids.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/technician_blocks.h"
#include "zarvik/testing/recording_target.h"
#include "zarvik/testing/wait.h"

namespace zarvik::features {
namespace {

using zarvik::testing::RecordingMessageBoxes;
using zarvik::testing::ScopedMessageBoxes;
using zarvik::testing::WaitUntil;
using Bytes = std::vector<uint8_t>;

constexpr platform::NativeWindow kConsole = 77;
constexpr platform::NativeWindow kFrame = 555;
constexpr uint32_t kHostWindowParam = 4242;

// The desktop as the viewer sees it: remembers what it was asked to do.
class FakeDesktop : public platform::DesktopWindows {
 public:
  struct Posted {
    platform::NativeWindow to;
    uint32_t message, w, l;
    bool operator==(const Posted&) const = default;
  };
  struct Block {
    platform::NativeWindow to, from;
    uint32_t id;
    Bytes data;
  };
  std::optional<platform::DesktopWindow> FindByTitle(const std::string&) override {
    return std::nullopt;
  }
  std::optional<platform::DesktopWindow> FindByTitlePrefix(const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> Title(platform::NativeWindow) override { return std::nullopt; }
  bool SetTitle(platform::NativeWindow, const std::string&) override { return true; }
  bool PostClose(platform::NativeWindow) override { return true; }
  bool Minimize(platform::NativeWindow w) override {
    std::lock_guard<std::mutex> lock(mutex_);
    minimized_.push_back(w);
    return true;
  }
  bool Post(platform::NativeWindow to, uint32_t m, uint32_t w, uint32_t l) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posts_.push_back({to, m, w, l});
    return true;
  }
  std::optional<uint32_t> Send(platform::NativeWindow to, uint32_t m, uint32_t w, uint32_t l,
                               std::chrono::milliseconds) override {
    Post(to, m, w, l);
    return 0;
  }
  bool SendCopyData(platform::NativeWindow to, platform::NativeWindow from, uint32_t id,
                    const Bytes& data, std::chrono::milliseconds) override {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back({to, from, id, data});
    return true;
  }
  std::vector<Posted> posts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_;
  }
  std::vector<Block> blocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
  }
  std::vector<platform::NativeWindow> minimized() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return minimized_;
  }
  bool WasPosted(const Posted& p) const {
    auto all = posts();
    return std::find(all.begin(), all.end(), p) != all.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Posted> posts_;
  std::vector<Block> blocks_;
  std::vector<platform::NativeWindow> minimized_;
};

class ScopedDesktop {
 public:
  explicit ScopedDesktop(platform::DesktopWindows* d) { platform::SetDesktopWindowsService(d); }
  ~ScopedDesktop() { platform::SetDesktopWindowsService(nullptr); }
};

// The picker's dialog without a window.
class FakeDialog : public PickerDialog {
 public:
  void SetRows(const std::vector<Technician>& r) override { rows = r; }
  void SetEditText(const std::string& id) override { edit = id; }
  void Raise() override { raised++; }
  void End() override { ended++; }
  std::vector<Technician> rows;
  std::string edit;
  int raised = 0, ended = 0;
};

class ConsoleLinkTest : public testing::FeatureSessionTest {
 protected:
  ConsoleLinkTest() {
    shell.nativeFrame = kFrame;
    oldWindows_ = &featureWindows_;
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
  // Opens the picker from its command and gives it a dialog.
  FakeDialog& OpenPicker() {
    EXPECT_TRUE(seam().RunCommand(cmd::kPassToTechnician, 0));
    EXPECT_NE(featureWindows_.picker, nullptr);
    featureWindows_.picker->DialogOpened(dialog_);
    return dialog_;
  }

  FakeDesktop desktop_;
  ScopedDesktop desktopService_{&desktop_};
  RecordingMessageBoxes boxes_;
  ScopedMessageBoxes boxService_{&boxes_};
  HeadlessFeatureWindows featureWindows_;
  FakeDialog dialog_;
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
  FakeDialog& dialog = OpenPicker();
  seam().CopyData(msg::kTechnicianList, BuildTechnicianList({{"amy", "Amy"}}));
  featureWindows_.picker->ConfirmRequested("amy");
  host_->Close(false);
  EXPECT_TRUE(desktop_.posts().empty());
  EXPECT_TRUE(desktop_.blocks().empty());
  EXPECT_TRUE(desktop_.minimized().empty());
  EXPECT_EQ(dialog.rows.size(), 1u);  // a list that arrives is still shown
}

TEST_F(ConsoleLinkTest, HandOverAsksForTheListShowsItAndSendsTheChosenId) {
  StartWithConsole();
  FakeDialog& dialog = OpenPicker();
  EXPECT_TRUE(desktop_.WasPosted({kConsole, msg::kAskTechnicians, kHostWindowParam, kFrame}));
  ASSERT_TRUE(seam().CopyData(msg::kTechnicianList,
                              BuildTechnicianList({{"amy", "Amy Lee"}, {"bob", "Bob"}})));
  ASSERT_EQ(dialog.rows.size(), 2u);
  EXPECT_EQ(dialog.rows[1].id, "bob");
  EXPECT_EQ(dialog.rows[0].name, "Amy Lee");
  featureWindows_.picker->RowSelected("bob");
  EXPECT_EQ(dialog.edit, "bob");
  // The command again only brings the open dialog forward.
  EXPECT_TRUE(seam().RunCommand(cmd::kPassToTechnician, 0));
  EXPECT_EQ(featureWindows_.pickerOpened, 1);
  EXPECT_EQ(dialog.raised, 1);
  featureWindows_.picker->ConfirmRequested("bob");
  EXPECT_EQ(dialog.ended, 1);
  auto blocks = desktop_.blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].to, kConsole);
  EXPECT_EQ(blocks[0].from, kFrame);
  EXPECT_EQ(blocks[0].id, msg::kPassRequest);
  EXPECT_EQ(blocks[0].data, BuildPassRequest(kHostWindowParam, "bob"));
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(ConsoleLinkTest, EmptyIdIsRemindedAndNotSent) {
  StartWithConsole();
  OpenPicker();
  featureWindows_.picker->ConfirmRequested("");
  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(boxes_.boxes()[0].text, "아이디를 입력하세요.");
  EXPECT_EQ(boxes_.boxes()[0].caption, "Helpora");
  EXPECT_TRUE(desktop_.blocks().empty());
}

TEST_F(ConsoleLinkTest, HostIsAskedFirstWhenTheFeatureWordSaysSo) {
  StartWithConsole(true, 0x200);
  OpenPicker();
  featureWindows_.picker->RowActivated("amy");  // a double click confirms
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

TEST_F(ConsoleLinkTest, EmptyIdStillAsksTheHostWhenTheFeatureWordSaysSo) {
  StartWithConsole(true, 0x200);
  OpenPicker();
  featureWindows_.picker->ConfirmRequested("");
  EXPECT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(host1.Recv(1), Bytes{protocol::kIdCheck});
}

TEST_F(ConsoleLinkTest, ConsoleResultsShowTheirNotice) {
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

TEST_F(ConsoleLinkTest, FrameMessagesFromOtherProgramsSendWhatTheyShould) {
  StartWithConsole();
  struct Case {
    uint32_t message;
    uintptr_t w;
    Bytes expected;
  } cases[] = {
      {msg::kRelayCode28, 0, protocol::BuildRelayCode(protocol::kRelayCodeAnswer1126, "RC-123")},
      {msg::kRelayCode21, 0, protocol::BuildRelayCode(protocol::kRelayCodeAnswer1127, "RC-123")},
      {msg::kConsoleValue, 0x0A0B0C0D, Bytes{41, 1, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D}},
      {msg::kHideFrame, 0, Bytes{23, 1}},
      {msg::kShowFrame, 0, Bytes{23, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Message(c.message, c.w);
    EXPECT_EQ(host1.Recv(c.expected.size()), c.expected);
    if (c.message == msg::kHideFrame) {
      EXPECT_FALSE(shell.frameShown);
    } else if (c.message == msg::kShowFrame) {
      EXPECT_TRUE(shell.frameShown);
    }
  }
  // Restore: the frame comes back, the cursor reset, then "not hidden".
  Message(msg::kRestoreFrame);
  EXPECT_EQ(shell.frameRestores, 1);
  EXPECT_EQ(host1.Recv(129), protocol::BuildCursorReset());
  // Leaving dormant mode asks for an update first.
  EXPECT_EQ(host1.Recv(10)[0], protocol::kFramebufferUpdateRequest);
  EXPECT_EQ(host1.Recv(2), (Bytes{23, 0}));
  // Close requests: the user's kind (asks first) and the forced kind.
  Message(msg::kCloseAsked);
  Message(msg::kForceClose);
  auto closes = frame.messages();
  std::vector<uintptr_t> reasons;
  for (const auto& m : closes)
    if (m.message == platform::WM_CLOSE) reasons.push_back(m.wParam);
  EXPECT_EQ(reasons, (std::vector<uintptr_t>{0, 2}));
}

TEST_F(ConsoleLinkTest, HostsBefore34AreNotToldOfHiding) {
  StartWithConsole();
  session->hostForSetup().minor = 3;
  Message(msg::kHideFrame);
  Message(msg::kRelayCode21);  // the next thing the host reads
  EXPECT_EQ(host1.Recv(1), Bytes{protocol::kRelayCodeAnswer1127});
}

TEST_F(ConsoleLinkTest, RestoreStopsTheStreamsWithoutClosingAndShowsTheOverlay) {
  StartWithConsole();
  Message(msg::kSessionRestore);
  EXPECT_TRUE(session->state().sessionRestore());
  EXPECT_EQ(featureWindows_.restoreOverlays, 1);
  EXPECT_EQ(view.timers().count(timer::kKeepAlive), 0u);
  // Both streams end; the readers fail on them but ask for no close.
  uint8_t byte = 0;
  EXPECT_FALSE(host1.sock.RecvExact(&byte, 1, true));
  EXPECT_FALSE(host2.sock.RecvExact(&byte, 1, true));
  EXPECT_FALSE(frame.WaitFor(platform::WM_CLOSE, std::chrono::milliseconds(500)));
  // A second restore message changes nothing.
  Message(msg::kSessionRestore);
  EXPECT_EQ(featureWindows_.restoreOverlays, 1);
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
