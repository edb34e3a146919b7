#include "zarvik/session/session_end.h"

#include <gtest/gtest.h>

#include "zarvik/session/language.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik {
namespace {

// What the technician is told, and whether: not when they asked for the end
// themselves, nor when a box of the failing step has told them already.
TEST(EndReasonTest, WordsAndWhetherTheTechnicianIsTold) {
  struct Case {
    EndReason reason;
    bool notify;
    const char* text;
  } cases[] = {
      {EndReason::Of(EndCause::kTechnician), false, "The session was closed by the technician."},
      {EndReason::Of(EndCause::kOtherProgram), false, "The session was closed by another program."},
      {EndReason::Of(EndCause::kHostRequest, "fail"), false,
       "The remote computer ended the session."},
      {EndReason::Of(EndCause::kCancelled), false, "The connection was cancelled."},
      {EndReason::Of(EndCause::kHostClosed), true, "The remote computer closed the connection."},
      {EndReason::Of(EndCause::kNetworkLost, "Connection reset by peer"), true,
       "The network connection to the remote computer was lost: Connection reset by peer."},
      {EndReason::Of(EndCause::kHostNotAnswering), true,
       "The remote computer stopped answering: it no longer takes what this viewer sends."},
      {EndReason::Of(EndCause::kUnreadableData, "on the control stream, message type 0"), true,
       "The remote computer sent data this viewer cannot read: on the control stream, message "
       "type 0."},
      {EndReason::Of(EndCause::kHostNeverConnected), true,
       "The relay server answered, but the remote computer never connected."},
      {EndReason::Of(EndCause::kPasswordRefused, {}, 2), true,
       "The password was refused. 2 tries are left."},
      {EndReason::Of(EndCause::kPasswordRefused, {}, 1), true,
       "The password was refused. 1 try is left."},
      {EndReason::Of(EndCause::kPasswordRefused, {}, 0), true,
       "The password was refused; no tries are left."},
      {EndReason::Of(EndCause::kRelayRefused, {}, 322), true,
       "The relay server refused the session (code 322)."},
      {EndReason::Of(EndCause::kRelayRefused, {}, 322).Told(), false,
       "The relay server refused the session (code 322)."},
      {EndReason::Of(EndCause::kSetupFailed, "Invalid protocol"), true,
       "The connection could not be set up: Invalid protocol."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.reason.Notify(), c.notify) << c.reason.Name();
    EXPECT_EQ(c.reason.Text(), c.text) << c.reason.Name();
  }
}

// Under a Korean locale the technician reads every end in Korean; what the
// failing part said stays as it said it.
TEST(EndReasonTest, KoreanLocaleGivesKoreanWords) {
  const struct {
    EndReason reason;
    const char* text;
  } cases[] = {
      {EndReason::Of(EndCause::kNetworkLost, "Connection reset by peer"),
       "원격 컴퓨터와의 네트워크 연결이 끊어졌습니다: Connection reset by peer."},
      {EndReason::Of(EndCause::kPasswordRefused, {}, 2),
       "암호가 거부되었습니다. 2번 더 시도할 수 있습니다."},
      {EndReason::Of(EndCause::kRelayRefused, {}, 322),
       "중계 서버가 세션을 거부했습니다(코드 322)."},
  };
  std::vector<std::string> texts, untranslated;
  {
    testing::ScopedEnv language("LANGUAGE", "ko_KR.UTF-8");
    ASSERT_EQ(RereadUiLanguage(), UiLanguage::kKorean);
    for (const auto& c : cases) texts.push_back(c.reason.Text());
    // Every cause has a Korean text, with a count of 0 and of 1.
    for (int cause = 0; cause <= int(EndCause::kSetupFailed); ++cause)
      for (int code : {0, 1}) EndReason::Of(EndCause(cause), {}, code).Text();
    untranslated = UntranslatedSoFar();
  }
  RereadUiLanguage();
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(texts[i], cases[i].text);
  for (const std::string& key : untranslated) ADD_FAILURE() << "no Korean text for " << key;
}

}  // namespace
}  // namespace zarvik
