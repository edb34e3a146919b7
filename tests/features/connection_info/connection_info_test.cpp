// The connection information dialog against loopback host streams, with a
// dialog that remembers what it was told.
#include <gtest/gtest.h>

#include "connection_info/fake_info_windows.h"
#include "features/support/feature_session.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/platform/messages.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {
namespace {

using zarvik::testing::WaitUntil;
using Bytes = std::vector<uint8_t>;

class ConnectionInfoTest : public testing::FeatureSessionTest {
 protected:
  ConnectionInfoTest() { Use<InfoWindows>(info_); }
  std::shared_ptr<FakeInfoWindows> info_ = std::make_shared<FakeInfoWindows>();
};

Bytes InfoReply(const std::string& text) {
  Bytes m = ByteWriter().U8(16).Zeros(3).BE32(uint32_t(text.size())).Take();
  m.insert(m.end(), text.begin(), text.end());
  return m;
}

TEST_F(ConnectionInfoTest, InfoDialogShowsTheConnectionTheHostsFactsAndTheTraffic) {
  session->context().connectionType = 342;
  session->context().peerAddress1 = "10.1.2.3";
  session->hostForSetup().desktopName = "DESK <b>";
  Start(8, 16, 8);
  ASSERT_TRUE(Run(cmd::kConnectionInfo));
  FakeInfoDialog& info = *info_->dialog;
  EXPECT_EQ(info.facts.kind, "P2P Connection(Host -----> Viewer)");
  EXPECT_EQ(info.facts.desktopName, "DESK <b>");
  EXPECT_EQ(info.facts.peerAddress1, "10.1.2.3");
  EXPECT_EQ(info.facts.size, "16 X 8 X " + std::to_string(session->hostFormat().depth));
  EXPECT_EQ(host1.Recv(8), (Bytes{16, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(Run(cmd::kConnectionInfo));
  EXPECT_EQ(info_->opened, 1);
  EXPECT_EQ(info.raised, 1);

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

  info_->events->InfoTick();
  const std::string before = info.received;
  EXPECT_EQ(info.sent.find(" bytes") != std::string::npos, true) << info.sent;
  host1.Send(InfoReply(std::string(3000, 'z')));  // read and counted
  Deliver(msg::kInfoReply, ++replies);
  info_->events->InfoTick();
  EXPECT_NE(info.received, before);
  EXPECT_NE(info.received.find(" Kb"), std::string::npos) << info.received;

  // Closed: a reply is still read whole, and goes nowhere.
  info_->events->InfoClosed();
  info.hostFacts.clear();
  host1.Send(InfoReply("late^reply"));
  host1.Send(Bytes{2});  // a bell after it is read in step
  ASSERT_TRUE(WaitUntil([&] { return ui.bells() == 1; }));
  Deliver(msg::kInfoReply, ++replies);
  EXPECT_TRUE(info.hostFacts.empty());
}

}  // namespace
}  // namespace zarvik::features
