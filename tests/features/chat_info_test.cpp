// The connection information dialog and the text dialog against loopback
// host streams, with dialogs that remember what they were told.
#include <gtest/gtest.h>

#include "features/support/feature_session.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/platform/messages.h"
#include "zarvik/session/ids.h"

namespace zarvik::features {
namespace {

using zarvik::testing::WaitUntil;
using Bytes = std::vector<uint8_t>;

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

class DialogWindows : public HeadlessFeatureWindows {
 public:
  void OpenConnectionInfo(InfoDialogEvents& events) override {
    ++infosOpened;
    info = std::make_unique<FakeInfo>();
    infoEvents = &events;
    events.InfoOpened(*info);
  }
  std::optional<std::string> AskLaunchText() override { return launchAnswer; }

  std::unique_ptr<FakeInfo> info;
  InfoDialogEvents* infoEvents = nullptr;
  int infosOpened = 0;
  std::optional<std::string> launchAnswer;
};

class ChatInfoTest : public testing::FeatureSessionTest {
 protected:
  ChatInfoTest() { oldWindows_ = &windows_; }
  DialogWindows windows_;
};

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
