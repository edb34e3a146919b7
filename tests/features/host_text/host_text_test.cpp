// Every text that crosses the wire in the host's ANSI code page, against
// loopback host streams: the viewer keeps UTF-8 inside and converts at the
// wire, both ways.
#include <gtest/gtest.h>

#include "chat/fake_chat_windows.h"
#include "connection_info/fake_info_windows.h"
#include "features/support/feature_session.h"
#include "process_list/fake_process_list_windows.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/testing/wait.h"

namespace zarvik::features {
namespace {

using zarvik::testing::WaitUntil;
using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Framed(uint8_t type, const std::string& text) {
  return ByteWriter()
      .U8(type)
      .Zeros(3)
      .BE32(uint32_t(text.size()))
      .Bytes(text.data(), text.size())
      .Take();
}

class HostTextTest : public testing::FeatureSessionTest {
 protected:
  HostTextTest() {
    Use<ChatWindows>(chat_);
    Use<InfoWindows>(info_);
    Use<ProcessListWindows>(processes_);
  }
  // Sends msg and then a bell, and waits until the bell is heard: msg is read.
  void SendThenBell(const Bytes& msg) {
    const auto bells = ui.bells();
    host1.Send(msg);
    host1.Send(Bytes{2});
    ASSERT_TRUE(WaitUntil([&] { return ui.bells() == bells + 1; }));
  }
  // The body of the next message of this type from the viewer.
  Bytes RecvFramed(uint8_t type) {
    Bytes head = host1.Recv(8);
    EXPECT_EQ(head[0], type);
    return host1.Recv(LoadBE32(head.data() + 4));
  }

  std::shared_ptr<FakeChatWindows> chat_ = std::make_shared<FakeChatWindows>();
  std::shared_ptr<FakeInfoWindows> info_ = std::make_shared<FakeInfoWindows>();
  std::shared_ptr<FakeProcessListWindows> processes_ = std::make_shared<FakeProcessListWindows>();
};

struct HostText {
  int codePage;
  const char* local;  // UTF-8, as the viewer shows it
  std::string host;   // the host's bytes
};

const HostText kTexts[] = {
    {949, "안녕 서울", "\xBE\xC8\xB3\xE7 \xBC\xAD\xBF\xEF"},
    {1252, "Café Zoë", "Caf\xE9 Zo\xEB"},
    // A second byte that is a backslash and one that is a "^".
    {932, "ソ／", "\x83\x5C\x81\x5E"},
};

TEST_F(HostTextTest, TextsCrossTheWireInTheHostsCodePage) {
  Start();
  shell.clipboard.Changed();  // the initial content is never sent
  ASSERT_TRUE(Run(cmd::kChat));
  ASSERT_TRUE(chat_->dialog);
  EXPECT_EQ(host1.Recv(8)[0], 15);  // the chat opened
  FakeChatDialog& chat = *chat_->dialog;
  ASSERT_TRUE(Run(cmd::kProcesses));
  EXPECT_EQ(host1.Recv(8)[0], 19);
  ASSERT_TRUE(Run(cmd::kConnectionInfo));
  EXPECT_EQ(host1.Recv(8)[0], 16);
  size_t received = 0;
  for (const HostText& t : kTexts) {
    SCOPED_TRACE(t.local);
    session->state().SetHostCodePage(t.codePage);

    // Clipboard, both ways.
    shell.clipboard.CopyText(std::string(t.local) + "\r\n");
    shell.clipboard.Changed();
    EXPECT_EQ(RecvFramed(6), B(t.host + "\n"));
    SendThenBell(Framed(3, t.host));
    ASSERT_FALSE(shell.clipboard.sets().empty());
    EXPECT_EQ(shell.clipboard.sets().back(), t.local);

    // Chat, both ways.
    chat.events->InputChanged(std::string(t.local) + "\n");
    EXPECT_EQ(RecvFramed(15), B(t.host + "\r\n"));
    SendThenBell(Framed(15, t.host));
    Deliver(msg::kChatReceived, ++received);
    ASSERT_FALSE(chat.history.empty());
    EXPECT_EQ(chat.history.back().text, t.local);
    EXPECT_EQ(chat.history[chat.history.size() - 2].text, std::string(t.local) + "\r\n");

    // A process path: the name is cut at the last backslash of the text.
    const std::string path = "C:\\Apps\\" + t.host + ".exe";
    ByteWriter list;
    list.BE32(uint32_t(path.size())).Bytes(path.data(), path.size()).BE32(42).BE32(0);
    const Bytes body = list.Take();
    SendThenBell(ByteWriter()
                     .U8(19)
                     .Zeros(3)
                     .BE32(uint32_t(body.size()))
                     .Bytes(body.data(), body.size())
                     .Take());
    const std::vector<ProcessRow> rows = processes_->processes();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, std::string(t.local) + ".exe");
    EXPECT_EQ(rows[0].path, std::string("C:\\Apps\\") + t.local + ".exe");

    // The host's facts: split at "^" in the text, not in its bytes.
    SendThenBell(Framed(16, t.host + "^" + t.host + "-2"));
    Deliver(msg::kInfoReply, received);
    ASSERT_TRUE(info_->dialog);
    ASSERT_EQ(info_->dialog->hostFacts.size(), 7u);
    EXPECT_EQ(info_->dialog->hostFacts[0], t.local);
    EXPECT_EQ(info_->dialog->hostFacts[1], std::string(t.local) + "-2");
    EXPECT_EQ(info_->dialog->hostFacts[2], "");
  }
}

TEST_F(HostTextTest, UnmappableCharactersGoAsQuestionMarksAndBadBytesComeAsReplacements) {
  Start();
  session->state().SetHostCodePage(1252);
  shell.clipboard.Changed();
  shell.clipboard.CopyText("x한y");
  shell.clipboard.Changed();
  EXPECT_EQ(RecvFramed(6), B("x?y"));
  SendThenBell(Framed(3, "a\x81z"));
  EXPECT_EQ(shell.clipboard.sets().back(), "a\uFFFDz");

  ASSERT_TRUE(Run(cmd::kChat));
  EXPECT_EQ(host1.Recv(8)[0], 15);
  FakeChatDialog& chat = *chat_->dialog;
  chat.events->SendPressed("한국");
  EXPECT_EQ(RecvFramed(15), B("??\n"));
  // The technician sees what the remote user was sent.
  EXPECT_EQ(chat.history.back().text, "??\n");
  session->state().SetHostCodePage(949);
  SendThenBell(Framed(15, "ok\xB0"));  // a lead byte without its second byte
  Deliver(msg::kChatReceived, 1);
  EXPECT_EQ(chat.history.back().text, "ok\uFFFD");
}

TEST_F(HostTextTest, TheChatCutsALongDesktopNameBetweenCharacters) {
  std::string name;
  for (int i = 0; i < 50; ++i) name += "가";  // three bytes each
  session->hostForSetup().desktopName = name;
  Start();
  ASSERT_TRUE(Run(cmd::kChat));
  std::string expected;
  for (int i = 0; i < 41; ++i) expected += "가";
  EXPECT_EQ(chat_->name, expected + "...") << chat_->name.size();
}

}  // namespace
}  // namespace zarvik::features
