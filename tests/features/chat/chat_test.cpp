// The chat against loopback host streams, with a dialog that remembers what
// it was told.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "chat/fake_chat_windows.h"
#include "features/support/feature_session.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/features/fake_session_strip.h"
#include "zarvik/platform/messages.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik::features {
namespace {

using zarvik::testing::ReadFile;
using Bytes = std::vector<uint8_t>;

Bytes ChatMessage(uint32_t length, const std::string& text) {
  Bytes m = ByteWriter().U8(15).Zeros(3).BE32(length).Take();
  m.insert(m.end(), text.begin(), text.end());
  return m;
}

class ChatTest : public testing::FeatureSessionTest {
 protected:
  ChatTest() {
    Use<ChatWindows>(chat_);
    Use<SessionStrip>(strip_);
  }
  // Whether the strip shows an unread line now (false before any change).
  bool Unread() {
    auto changes = strip_->Of(SessionStrip::State::kUnreadChat);
    return !changes.empty() && changes.back().on;
  }
  std::shared_ptr<FakeSessionStrip> strip_ = std::make_shared<FakeSessionStrip>();
  std::vector<std::filesystem::path> Transcripts() {
    std::vector<std::filesystem::path> out;
    if (std::filesystem::exists(dir / "Chat"))
      for (const auto& e : std::filesystem::directory_iterator(dir / "Chat"))
        out.push_back(e.path());
    return out;
  }
  std::shared_ptr<FakeChatWindows> chat_ = std::make_shared<FakeChatWindows>();
};

TEST_F(ChatTest, ChatBothWaysWithTheTranscript) {
  session->hostForSetup().desktopName = "DESK-7 (Windows 10)";
  Start();
  ASSERT_TRUE(Run(cmd::kChat));
  ASSERT_TRUE(chat_->dialog);
  EXPECT_EQ(chat_->name, "DESK-7");
  EXPECT_EQ(host1.Recv(8), ChatMessage(0xFFFFFFFF, ""));
  FakeChatDialog& chat = *chat_->dialog;
  ChatDialogEvents& events = *chat.events;

  events.InputChanged("h");
  events.InputChanged("hi\n");  // Enter in the input
  EXPECT_EQ(host1.Recv(12), ChatMessage(4, "hi\r\n"));
  events.InputChanged("\n");  // Enter alone: cleared, nothing sent
  EXPECT_EQ(chat.clears, 2);
  events.SendPressed("ok");
  EXPECT_EQ(host1.Recv(11), ChatMessage(3, "ok\n"));

  const std::string markup = "<img src=\"file:///etc/passwd\"> <b>x</b>";
  host1.Send(ChatMessage(uint32_t(markup.size()), markup));
  Deliver(msg::kChatReceived, 1);
  ASSERT_EQ(chat.history.size(), 3u);
  EXPECT_EQ(chat.history[0].label, "Technician");
  EXPECT_EQ(chat.history[0].colour, 0xFF0000u);
  EXPECT_EQ(chat.history[2].label, "Customer");
  EXPECT_EQ(chat.history[2].text, markup);
  EXPECT_EQ(chat.history[2].colour, 0x0000FFu);
  // Shown without taking the keyboard from the view.
  EXPECT_EQ(chat.attention, 1);
  EXPECT_FALSE(chat.shown);

  events.ChatCancelled();
  EXPECT_EQ(host1.Recv(8), ChatMessage(0xFFFFFFFE, ""));
  auto files = Transcripts();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadFile(files[0]), "<Technician>:hi\r\n<Technician>:ok\n<Customer>:" + markup);
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.size(), std::string("20261214_090507.txt").size()) << name;
  EXPECT_EQ(name[8], '_');
}

// A text longer than any chat text is read to its end and dropped; the
// messages after it arrive whole.  The history starts again with a dashed
// line when it would grow past its size.
TEST_F(ChatTest, OversizedTextIsReadPastAndTheHistoryStartsAgainWhenFull) {
  Start();
  ASSERT_TRUE(Run(cmd::kChat));
  host1.Recv(8);
  FakeChatDialog& chat = *chat_->dialog;
  host1.Send(ChatMessage(16385, std::string(16385, 'X')));
  const std::string full(16384, 'y');
  host1.Send(ChatMessage(16384, full));
  host1.Send(ChatMessage(4, "next"));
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

// Text that arrives while the chat is closed opens it, without the
// keyboard, with every line of the session so far.
TEST_F(ChatTest, TextWhileClosedOpensTheChatWithTheWholeConversation) {
  auto timeOfDay = [] {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char text[8];
    std::snprintf(text, sizeof text, "%.2d:%.2d", t.tm_hour, t.tm_min);
    return std::string(text);
  };
  const std::string before = timeOfDay();
  Start();
  ASSERT_TRUE(Run(cmd::kChat));
  EXPECT_EQ(host1.Recv(8), ChatMessage(0xFFFFFFFF, ""));
  chat_->dialog->events->SendPressed("first");
  EXPECT_EQ(host1.Recv(14), ChatMessage(6, "first\n"));
  chat_->dialog->events->ChatCancelled();
  EXPECT_EQ(host1.Recv(8), ChatMessage(0xFFFFFFFE, ""));
  chat_->dialog->End();
  ASSERT_EQ(chat_->opened, 1);

  host1.Send(ChatMessage(5, "hello"));
  Deliver(msg::kChatReceived, 1);
  ASSERT_EQ(chat_->opened, 2) << "a closed chat opens for the host's text";
  EXPECT_FALSE(chat_->activated) << "the view keeps the keyboard";
  EXPECT_EQ(host1.Recv(8), ChatMessage(0xFFFFFFFF, ""));
  const auto& history = chat_->dialog->history;
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].label, "Technician");
  EXPECT_EQ(history[0].text, "first\n");
  EXPECT_EQ(history[1].label, "Customer");
  EXPECT_EQ(history[1].text, "hello");
  // Each line with the local time it was said.
  const std::string after = timeOfDay();
  for (const auto& line : history) {
    EXPECT_TRUE(line.time == before || line.time == after) << line.time;
    EXPECT_EQ(line.time.size(), 5u);
  }
  // The technician's own opening takes the keyboard.
  chat_->dialog->End();
  ASSERT_TRUE(Run(cmd::kChat));
  EXPECT_TRUE(chat_->activated);
  EXPECT_EQ(chat_->dialog->history.size(), 2u);
}

TEST_F(ChatTest, HostOpensAndClosesTheChat) {
  Start();
  host1.Send(ChatMessage(0xFFFFFFFF, ""));
  ASSERT_TRUE(frame.WaitFor(platform::WM_SYSCOMMAND));
  for (const auto& m : frame.messages())
    if (m.message == platform::WM_SYSCOMMAND) {
      EXPECT_EQ(m.wParam, uintptr_t(cmd::kChat));
    }
  EXPECT_EQ(chat_->opened, 0) << "opened on the window thread, by the command";
  ASSERT_TRUE(Run(cmd::kChat));
  EXPECT_EQ(host1.Recv(8), ChatMessage(0xFFFFFFFF, ""));
  ASSERT_TRUE(Run(cmd::kChat));  // open already: shown again
  EXPECT_EQ(chat_->opened, 1);
  EXPECT_TRUE(chat_->dialog->shown);

  host1.Send(ChatMessage(0xFFFFFFFE, ""));
  Deliver(msg::kChatRemoteCode, 1);
  EXPECT_TRUE(chat_->dialog->ended);
  // The host closed it: no code goes back.  The next thing the host reads
  // is the next chat's opening.
  ASSERT_TRUE(Run(cmd::kChat));
  EXPECT_EQ(chat_->opened, 2);
  EXPECT_EQ(host1.Recv(8), ChatMessage(0xFFFFFFFF, ""));
}

// A line is unread while the chat window is not the active one: it stays so
// until the technician turns to the window or opens the chat.
TEST_F(ChatTest, LinesArrivingAwayFromTheChatAreUnreadUntilItIsActivated) {
  Start();
  host1.Send(ChatMessage(5, "hello"));
  Deliver(msg::kChatReceived, 1);
  ASSERT_TRUE(chat_->dialog);
  EXPECT_FALSE(chat_->activated);
  EXPECT_TRUE(Unread()) << "opened for the line, without the keyboard";
  FakeChatDialog& chat = *chat_->dialog;
  chat.events->ChatActivated();
  EXPECT_FALSE(Unread());

  chat.active = true;
  host1.Send(ChatMessage(3, "two"));
  Deliver(msg::kChatReceived, 2);  // counts every post so far
  EXPECT_FALSE(Unread()) << "read as it arrives in the active window";

  chat.active = false;
  host1.Send(ChatMessage(5, "three"));
  Deliver(msg::kChatReceived, 3);
  EXPECT_TRUE(Unread());
  ASSERT_TRUE(Run(cmd::kChat));  // the technician brings the chat forward
  EXPECT_TRUE(chat.shown);
  EXPECT_FALSE(Unread());
}

}  // namespace
}  // namespace zarvik::features
