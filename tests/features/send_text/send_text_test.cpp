// The text dialog against loopback host streams, with a dialog that answers
// what the test set.
#include <gtest/gtest.h>

#include "features/support/feature_session.h"
#include "send_text/fake_send_text_windows.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {
namespace {

using Bytes = std::vector<uint8_t>;

class SendTextTest : public testing::FeatureSessionTest {
 protected:
  SendTextTest() { Use<SendTextWindows>(windows_); }
  std::shared_ptr<FakeSendTextWindows> windows_ = std::make_shared<FakeSendTextWindows>();
};

TEST_F(SendTextTest, TextDialogSendsTheEnteredTextAsMessage14) {
  Start();
  windows_->answer = std::nullopt;  // cancelled: nothing goes out
  ASSERT_TRUE(Run(cmd::kSendText));
  windows_->answer = "http://example.com/a?b=c";
  ASSERT_TRUE(Run(cmd::kSendText));
  Bytes want(257, 0);
  want[0] = 14;
  const std::string text = *windows_->answer;
  std::copy(text.begin(), text.end(), want.begin() + 1);
  EXPECT_EQ(host1.Recv(257), want);
  windows_->answer = std::string(300, 'w');  // cut to 255 and terminated
  ASSERT_TRUE(Run(cmd::kSendText));
  Bytes longer = host1.Recv(257);
  EXPECT_EQ(longer[255], 'w');
  EXPECT_EQ(longer[256], 0);
}

// The host opens the text in its code page; a long one is cut between its
// characters within the field.
TEST_F(SendTextTest, TheTextGoesInTheHostsCodePage) {
  Start();
  session->state().SetHostCodePage(949);
  windows_->answer = "http://예.kr";
  ASSERT_TRUE(Run(cmd::kSendText));
  Bytes want(257, 0);
  want[0] = 14;
  const std::string host = "http://\xBF\xB9.kr";
  std::copy(host.begin(), host.end(), want.begin() + 1);
  EXPECT_EQ(host1.Recv(257), want);
  std::string longText;
  for (int i = 0; i < 200; ++i) longText += "예";  // two bytes each in CP949
  windows_->answer = longText;
  ASSERT_TRUE(Run(cmd::kSendText));
  Bytes longer = host1.Recv(257);
  EXPECT_EQ(longer[254], 0xB9);
  EXPECT_EQ(longer[255], 0) << "no first byte of a character without its second";
  EXPECT_EQ(longer[256], 0);
}

}  // namespace
}  // namespace zarvik::features
