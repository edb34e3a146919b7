// The chat, the connection information dialog and the text dialog against
// loopback host streams, with dialogs that remember what they were told.
#include <gtest/gtest.h>

#include <filesystem>

#include "session_fixture.h"
#include "test_windows.h"
#include "zarvik/features/session_host.h"
#include "zarvik/platform/messages.h"
#include "zarvik/session/ids.h"
#include "zarvik/testing/free_port.h"
#include "zarvik/testing/wait.h"

namespace zarvik::features {
namespace {

using protocol::ClientConnection;
using protocol::testing::SessionFixture;
using protocol::testing::SharedKeyPair;
using testing::TestWindows;
using zarvik::testing::ReadFile;
using zarvik::testing::WaitUntil;
using Bytes = std::vector<uint8_t>;

struct HistoryEntry {
  std::string label, text;
  uint32_t colour;
};

class FakeChat : public ChatDialog {
 public:
  void AppendHistory(const std::string& label, const std::string& text, uint32_t colour) override {
    history.push_back({label, text, colour});
  }
  // A reset leaves one entry behind, with no label and colour 0, so tests that count the history
  // must count this line too.
  void ResetHistory(const std::string& text) override {
    history.clear();
    history.push_back({"", text, 0});
  }
  void ClearInput() override { ++clears; }
  void ShowChat(bool show) override { shown = show; }
  // The pointer is cleared before ChatClosed is called, so ending the dialog twice, or again from
  // inside that call, reports the close only once.
  void End() override {
    ended = true;
    if (auto* e = std::exchange(events, nullptr)) e->ChatClosed();
  }
  ChatDialogEvents* events = nullptr;
  std::vector<HistoryEntry> history;
  int clears = 0;
  bool shown = false, ended = false;
};

class FakeInfo : public InfoDialog {
 public:
  void SetFacts(const ConnectionFacts& f) override { facts = f; }
  void SetHostFacts(const std::vector<std::string>& f) override { hostFacts = f; }
  void SetTraffic(const std::string& r, const std::string& s) override {
    received = r;
    sent = s;
  }
  void Raise() override { ++raised; }
  void End() override {}
  ConnectionFacts facts;
  std::vector<std::string> hostFacts;
  std::string received, sent;
  int raised = 0;
};

// Stands in for the window layer and opens its dialogs at once: the opened event is raised before
// OpenChat or OpenConnectionInfo returns, so a test can use the fake right after RunCommand.
// Opening again replaces the earlier fake, and a reference to the old one is then no longer valid.
class DialogWindows : public HeadlessFeatureWindows {
 public:
  void OpenChat(ChatDialogEvents& events, const std::string& remoteName) override {
    ++chatsOpened;
    chatName = remoteName;
    chat = std::make_unique<FakeChat>();
    chat->events = &events;
    events.ChatOpened(*chat);
  }
  void OpenConnectionInfo(InfoDialogEvents& events) override {
    ++infosOpened;
    info = std::make_unique<FakeInfo>();
    infoEvents = &events;
    events.InfoOpened(*info);
  }
  // An empty optional stands for a cancelled dialog, which is not the same as an entered text that
  // is empty.
  std::optional<std::string> AskLaunchText() override { return launchAnswer; }

  std::unique_ptr<FakeChat> chat;
  std::string chatName;
  int chatsOpened = 0;
  std::unique_ptr<FakeInfo> info;
  InfoDialogEvents* infoEvents = nullptr;
  int infosOpened = 0;
  std::optional<std::string> launchAnswer;
};

// Builds type 15, three zero bytes, the length with its high byte first, then the text. The length
// is a separate argument because 0xFFFFFFFF and 0xFFFFFFFE are codes for opening and closing the
// chat and have no text behind them.
Bytes ChatMessage(uint32_t length, const std::string& text) {
  Bytes m = ByteWriter().U8(15).Zeros(3).BE32(length).Take();
  m.insert(m.end(), text.begin(), text.end());
  return m;
}

class ChatInfoTest : public SessionFixture {
 protected:
  ClientConnection& CreateSession() override {
    SessionHostConfig config;
    config.keyPair = &SharedKeyPair();
    config.features.printPort = zarvik::testing::FreeLoopbackPort(SOCK_DGRAM);
    // The host gets the address of windows_, which is declared before host_ and therefore outlives
    // it.
    host_ = std::make_unique<SessionHost>(config, std::make_unique<TestWindows>(ui, &windows_));
    host_->StartFeatures();
    return host_->connection();
  }
  // The session belongs to the host, so the fixture's pointer is cleared before the host is
  // destroyed.
  void DestroySession() override {
    session = nullptr;
    host_.reset();
  }
  // Counts what the frame has recorded so far. Nothing is taken out, so the number grows over the
  // whole test.
  size_t Posted(uint32_t message) {
    size_t n = 0;
    for (const auto& m : frame.messages()) n += m.message == message;
    return n;
  }
  // Hands what the control thread posted to the window thread's handler, as
  // the frame's message loop would.
  void Deliver(uint32_t message, size_t count) {
    // The count is a total since the start of the test, not the number of new messages. The loop
    // below hands over each recorded match again, including ones an earlier call already
    // delivered.
    ASSERT_TRUE(WaitUntil([&] { return Posted(message) >= count; }));
    for (const auto& m : frame.messages())
      if (m.message == message) host_->seam().WindowMessage(m.message, m.wParam, m.lParam);
  }
  std::vector<std::filesystem::path> Transcripts() {
    std::vector<std::filesystem::path> out;
    // A directory iterator throws on a missing folder, so a chat that has written nothing gives an
    // empty list instead.
    if (std::filesystem::exists(dir / "Chat"))
      for (const auto& e : std::filesystem::directory_iterator(dir / "Chat"))
        out.push_back(e.path());
    return out;
  }

  DialogWindows windows_;
  std::unique_ptr<SessionHost> host_;
};

TEST_F(ChatInfoTest, ChatBothWaysWithTheTranscript) {
  session->hostForSetup().desktopName = "DESK-7 (Windows 10)";
  Start();
  ASSERT_TRUE(host_->seam().RunCommand(cmd::kChat, 0));
  ASSERT_TRUE(windows_.chat);
  // The chat is titled with the part of the desktop name before the bracket.
  EXPECT_EQ(windows_.chatName, "DESK-7");
  EXPECT_EQ(host1.Recv(8), ChatMessage(0xFFFFFFFF, ""));
  FakeChat& chat = *windows_.chat;
  ChatDialogEvents& events = *chat.events;

  // Text without a line end is only typing and sends nothing. The Enter that follows sends "hi"
  // with CR LF, 4 bytes after the 8-byte header, so the host reads 12.
  events.InputChanged("h");
  events.InputChanged("hi\n");  // Enter in the input
  EXPECT_EQ(host1.Recv(12), ChatMessage(4, "hi\r\n"));
  events.InputChanged("\n");  // Enter alone: cleared, nothing sent
  EXPECT_EQ(chat.clears, 2);
  // The send button adds a bare LF where Enter gave CR LF, so the length is 3 here.
  events.SendPressed("ok");
  EXPECT_EQ(host1.Recv(11), ChatMessage(3, "ok\n"));

  // Text from the host must reach the history and the transcript unchanged, never interpreted as
  // markup.
  const std::string markup = "<img src=\"file:///etc/passwd\"> <b>x</b>";
  host1.Send(ChatMessage(uint32_t(markup.size()), markup));
  Deliver(msg::kChatReceived, 1);
  ASSERT_EQ(chat.history.size(), 3u);
  EXPECT_EQ(chat.history[0].label, "Technician");
  EXPECT_EQ(chat.history[0].colour, 0xFF0000u);
  EXPECT_EQ(chat.history[2].label, "Customer");
  EXPECT_EQ(chat.history[2].text, markup);
  EXPECT_EQ(chat.history[2].colour, 0x0000FFu);
  EXPECT_TRUE(chat.shown);

  events.ChatCancelled();
  EXPECT_EQ(host1.Recv(8), ChatMessage(0xFFFFFFFE, ""));
  auto files = Transcripts();
  ASSERT_EQ(files.size(), 1u);
  // Each entry is a label in angle brackets, a colon and the text as sent or received. No line end
  // is added, so the customer's text ends the file without one.
  EXPECT_EQ(ReadFile(files[0]), "<Technician>:hi\r\n<Technician>:ok\n<Customer>:" + markup);
  // The name differs from run to run, so only its length and the place of the underscore are
  // checked.
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.size(), std::string("20261214_090507.txt").size()) << name;
  EXPECT_EQ(name[8], '_');
}

// A text longer than any chat text is read to its end and dropped; the
// messages after it arrive whole.  The history starts again with a dashed
// line when it would grow past its size.
TEST_F(ChatInfoTest, OversizedTextIsReadPastAndTheHistoryStartsAgainWhenFull) {
  Start();
  ASSERT_TRUE(host_->seam().RunCommand(cmd::kChat, 0));
  host1.Recv(8);
  FakeChat& chat = *windows_.chat;
  // 16384 bytes is the longest text taken, so this one is a single byte over. If its bytes were
  // left in the stream, the next header would be read from the middle of the X's.
  host1.Send(ChatMessage(16385, std::string(16385, 'X')));
  const std::string full(16384, 'y');
  host1.Send(ChatMessage(16384, full));
  host1.Send(ChatMessage(4, "next"));
  // Three texts were sent but only two are waited for, since the dropped one posts nothing. The
  // full text is shown first, then "next" no longer fits: the history restarts with the dashes and
  // "next" comes second.
  Deliver(msg::kChatReceived, 2);
  ASSERT_EQ(chat.history.size(), 2u);
  EXPECT_EQ(chat.history[0].text, std::string(120, '-') + "\n");
  EXPECT_EQ(chat.history[1].text, "next");
  EXPECT_TRUE(session->state().connected());
  // The 16384-byte text was shown before the reset; the transcript keeps it
  // whole, and nothing of the dropped one.
  auto files = Transcripts();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadFile(files[0]), "<Customer>:" + full + "<Customer>:next");
}

TEST_F(ChatInfoTest, HostOpensAndClosesTheChat) {
  Start();
  host1.Send(ChatMessage(0xFFFFFFFF, ""));
  ASSERT_TRUE(frame.WaitFor(platform::WM_SYSCOMMAND));
  for (const auto& m : frame.messages())
    if (m.message == platform::WM_SYSCOMMAND) {
      // The host's opening code only posts the chat command to the frame. The test then runs that
      // command itself, in place of the message loop.
      EXPECT_EQ(m.wParam, uintptr_t(cmd::kChat));
    }
  EXPECT_EQ(windows_.chatsOpened, 0) << "opened on the window thread, by the command";
  ASSERT_TRUE(host_->seam().RunCommand(cmd::kChat, 0));
  EXPECT_EQ(host1.Recv(8), ChatMessage(0xFFFFFFFF, ""));
  ASSERT_TRUE(host_->seam().RunCommand(cmd::kChat, 0));  // open already: shown again
  EXPECT_EQ(windows_.chatsOpened, 1);
  EXPECT_TRUE(windows_.chat->shown);

  host1.Send(ChatMessage(0xFFFFFFFE, ""));
  Deliver(msg::kChatRemoteCode, 1);
  EXPECT_TRUE(windows_.chat->ended);
  // The host closed it: no code goes back.  The next thing the host reads
  // is the next chat's opening.
  ASSERT_TRUE(host_->seam().RunCommand(cmd::kChat, 0));
  EXPECT_EQ(windows_.chatsOpened, 2);
  EXPECT_EQ(host1.Recv(8), ChatMessage(0xFFFFFFFF, ""));
}

// Same header as a chat message but with type 16, and here the length is always that of the text.
Bytes InfoReply(const std::string& text) {
  Bytes m = ByteWriter().U8(16).Zeros(3).BE32(uint32_t(text.size())).Take();
  m.insert(m.end(), text.begin(), text.end());
  return m;
}

TEST_F(ChatInfoTest, InfoDialogShowsTheConnectionTheHostsFactsAndTheTraffic) {
  session->context().connectionType = 342;
  session->context().peerAddress1 = "10.1.2.3";
  session->hostForSetup().desktopName = "DESK <b>";
  Start(8, 16, 8);
  ASSERT_TRUE(host_->seam().RunCommand(cmd::kConnectionInfo, 0));
  FakeInfo& info = *windows_.info;
  EXPECT_EQ(info.facts.kind, "P2P Connection(Host -----> Viewer)");
  EXPECT_EQ(info.facts.desktopName, "DESK <b>");
  EXPECT_EQ(info.facts.peerAddress1, "10.1.2.3");
  EXPECT_EQ(info.facts.size, "16 X 8 X " + std::to_string(session->hostFormat().depth));
  // Opening the dialog asks the host for its facts: type 16 with a zero length. The second command
  // below only raises the open dialog.
  EXPECT_EQ(host1.Recv(8), (Bytes{16, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(host_->seam().RunCommand(cmd::kConnectionInfo, 0));
  EXPECT_EQ(windows_.infosOpened, 1);
  EXPECT_EQ(info.raised, 1);

  // The reply is split at '^' and empty pieces are skipped, so "^^Win^PC^^user^" gives three
  // facts. The dialog is always handed seven: blanks fill the missing ones, and anything after the
  // seventh is dropped.
  const struct {
    std::string reply;
    std::vector<std::string> shown;
  } cases[] = {
      {"^^Win^PC^^user^", {"Win", "PC", "user", "", "", "", ""}},
      {"a^b^c^d^e^f^g^h^i", {"a", "b", "c", "d", "e", "f", "g"}},
      {"", {"", "", "", "", "", "", ""}},
  };
  size_t replies = 0;
  for (const auto& c : cases) {
    host1.Send(InfoReply(c.reply));
    Deliver(msg::kInfoReply, ++replies);
    EXPECT_EQ(info.hostFacts, c.shown) << c.reply;
  }

  // The traffic texts change only on a tick, so one is needed before the first reading and another
  // after the reply.
  windows_.infoEvents->InfoTick();
  const std::string before = info.received;
  EXPECT_EQ(info.sent.find(" bytes") != std::string::npos, true) << info.sent;
  // 3000 bytes are enough to move the received total from bytes to Kb.
  host1.Send(InfoReply(std::string(3000, 'z')));  // read and counted
  Deliver(msg::kInfoReply, ++replies);
  windows_.infoEvents->InfoTick();
  EXPECT_NE(info.received, before);
  EXPECT_NE(info.received.find(" Kb"), std::string::npos) << info.received;

  // Closed: a reply is still read whole, and goes nowhere.
  windows_.infoEvents->InfoClosed();
  // Emptied first, so that facts left from the replies above can't be mistaken for the late one.
  info.hostFacts.clear();
  host1.Send(InfoReply("late^reply"));
  host1.Send(Bytes{2});  // a bell after it is read in step
  ASSERT_TRUE(WaitUntil([&] { return ui.bells() == 1; }));
  Deliver(msg::kInfoReply, ++replies);
  EXPECT_TRUE(info.hostFacts.empty());
}

TEST_F(ChatInfoTest, TextDialogSendsTheEnteredTextAsMessage14) {
  Start();
  windows_.launchAnswer = std::nullopt;  // cancelled: nothing goes out
  ASSERT_TRUE(host_->seam().RunCommand(cmd::kSendText, 0));
  windows_.launchAnswer = "http://example.com/a?b=c";
  ASSERT_TRUE(host_->seam().RunCommand(cmd::kSendText, 0));
  // One type byte and a text field of 256. The unused rest of the field must be zeros. Had the
  // cancelled dialog sent anything, the host would read it here first.
  Bytes want(257, 0);
  want[0] = 14;
  const std::string text = *windows_.launchAnswer;
  std::copy(text.begin(), text.end(), want.begin() + 1);
  EXPECT_EQ(host1.Recv(257), want);
  windows_.launchAnswer = std::string(300, 'w');  // cut to 255 and terminated
  ASSERT_TRUE(host_->seam().RunCommand(cmd::kSendText, 0));
  Bytes longer = host1.Recv(257);
  // The 255 characters kept fill bytes 1 to 255, which leaves byte 256 for the zero.
  EXPECT_EQ(longer[255], 'w');
  EXPECT_EQ(longer[256], 0);
}

}  // namespace
}  // namespace zarvik::features
