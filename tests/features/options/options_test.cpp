// The options, driven as their dialog drives them, against loopback host
// streams; the choices are stored in the test's own registry store.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "features/support/feature_session.h"
#include "options/fake_options_windows.h"
#include "process_list/fake_process_list_windows.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/platform/registry.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik::features {
namespace {

using zarvik::testing::WaitUntil;
using Bytes = std::vector<uint8_t>;

class OptionsFeatureTest : public testing::FeatureSessionTest {
 protected:
  OptionsFeatureTest() {
    Use<OptionsWindows>(options_);
    Use<ProcessListWindows>(processList_);
  }
  // The client messages up to and including the next one of type `until`,
  // each read whole by its layout.
  std::vector<Bytes> MessagesUntil(uint8_t until) {
    std::vector<Bytes> out;
    for (;;) {
      Bytes m = host1.Recv(1);
      if (m.empty()) return out;
      auto more = [&](size_t n) {
        Bytes rest = host1.Recv(n);
        m.insert(m.end(), rest.begin(), rest.end());
      };
      switch (m[0]) {
        case 0:
          more(19);
          break;
        case 2: {
          more(3);
          more(4u * LoadBE16(m.data() + 2));
          break;
        }
        case 3:
          more(9);
          break;
        case 14:
          more(256);
          break;
        case 18:
          more(2);
          break;
        case 9:
        case 19:
        case 20:
          more(7);
          break;
        default:
          ADD_FAILURE() << "unexpected client message " << int(m[0]);
          return out;
      }
      out.push_back(m);
      if (m[0] == until) return out;
    }
  }

  std::shared_ptr<FakeOptionsWindows> options_ = std::make_shared<FakeOptionsWindows>();
  // The process list's request marks a place in what the viewer sent.
  std::shared_ptr<FakeProcessListWindows> processList_ = std::make_shared<FakeProcessListWindows>();
};

// OK echoes the host's mode values (message 9) only when one of them changed;
// the pixel format is negotiated again either way.
TEST_F(OptionsFeatureTest, OptionsOkSendsTheModeEchoOnlyWhenAValueChanged) {
  Start();
  ASSERT_TRUE(Run(cmd::kOptions));
  ASSERT_NE(options_->events, nullptr);
  OptionsEvents& options = *options_->events;
  const OptionValues shown = options.CurrentOptions();
  EXPECT_TRUE(shown.qualityEnabled);

  // What OK sent: the echo goes at once, the new pixel format between two
  // updates, once the update in flight has been read.
  auto sentByOk = [&](const OptionValues& values) {
    options.AcceptOptions(values);
    host2.Send(Bytes{0, 0, 0, 0});      // the update in flight ends
    EXPECT_TRUE(Run(cmd::kProcesses));  // a marker after the echo
    processList_->events->ProcessListClosed();
    std::vector<Bytes> sent = MessagesUntil(19);
    if (std::none_of(sent.begin(), sent.end(), [](const Bytes& m) { return m[0] == 0; })) {
      std::vector<Bytes> more = MessagesUntil(0);
      sent.insert(sent.end(), more.begin(), more.end());
    }
    return sent;
  };
  for (const Bytes& m : sentByOk(shown)) EXPECT_NE(m[0], 9) << "nothing changed";

  OptionValues changed = shown;
  changed.modeC = 60000;
  changed.modeB = true;
  changed.remoteCursor = true;
  std::optional<Bytes> echo;
  for (const Bytes& m : sentByOk(changed))
    if (m[0] == 9) echo = m;
  ASSERT_TRUE(echo.has_value());
  // Value C is capped at 50000 (0xC350).
  EXPECT_EQ(*echo, (Bytes{9, 0, 1, 0, 0xC3, 0x50, 1, uint8_t(shown.driverMode ? 1 : 0)}));
  EXPECT_EQ(options.CurrentOptions().modeC, 50000);
}

// The screen-sharing companion starts with the session's connection
// arguments when its box is ticked and is stopped when it is unticked.
TEST_F(OptionsFeatureTest, ScreenClientFollowsItsOptionBox) {
  // On PATH: a script that notes its arguments.
  zarvik::testing::ScratchDir bin;
  const std::string script = bin.str() + "/ZarvikSSClient";
  zarvik::testing::WriteFile(script, "#!/bin/sh\necho \"$@\" >> \"" + bin.str() + "/started\"\n");
  ::chmod(script.c_str(), 0755);
  zarvik::testing::ScopedEnv path("PATH", bin.str() + ":/usr/bin:/bin");
  auto& ctx = session->context();
  ctx.connectionType = protocol::QMS_C_CTOS;
  ctx.serverIp = "10.1.2.3";
  ctx.serverPort = 5500;
  Start();
  ASSERT_TRUE(Run(cmd::kOptions));
  ASSERT_NE(options_->events, nullptr);
  OptionsEvents& options = *options_->events;
  OptionValues v = options.CurrentOptions();
  EXPECT_FALSE(v.runScreenClient);
  v.runScreenClient = true;
  options.AcceptOptions(v);
  const std::string started = bin.str() + "/started";
  ASSERT_TRUE(WaitUntil([&] { return zarvik::testing::ReadFile(started) == "-c 10.1.2.3 5500\n"; }))
      << zarvik::testing::ReadFile(started);

  // A running companion (a program of that name: a copy of sleep elsewhere)
  // is stopped when the box is unticked.
  zarvik::testing::ScratchDir other;
  const std::string sleeper = other.str() + "/ZarvikSSClient";
  std::filesystem::copy_file("/bin/sleep", sleeper);
  ::chmod(sleeper.c_str(), 0755);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(sleeper.c_str(), sleeper.c_str(), "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntil([&] {
    char target[4096] = {};
    return ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target,
                      sizeof target - 1) > 0 &&
           std::string(target) == sleeper;
  }));
  v.runScreenClient = false;
  options.AcceptOptions(v);
  int status = 0;
  const bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended && WIFSIGNALED(status)) << "the companion was stopped";
}

TEST_F(OptionsFeatureTest, OptionDefaultsAndOldHosts) {
  Start(7);
  ASSERT_TRUE(Run(cmd::kOptions));
  ASSERT_NE(options_->events, nullptr);
  OptionsEvents& options = *options_->events;
  OptionValues shown = options.CurrentOptions();
  EXPECT_FALSE(shown.qualityEnabled);
  shown.qualityPreset = 0;
  shown.trackPointer = shown.remoteCursor = shown.modeB = true;
  shown.driverMode = false;
  shown.chatTranscript = true;
  const OptionValues d = options.DefaultOptions(shown);
  EXPECT_EQ(d.qualityPreset, 3);
  EXPECT_TRUE(d.driverMode);
  EXPECT_FALSE(d.remoteCursor || d.trackPointer || d.modeA || d.modeB || d.runScreenClient);
  EXPECT_EQ(d.modeC, 5);
  EXPECT_EQ(d.recordToAvi, 1);
  EXPECT_TRUE(d.chatTranscript);  // not one of the defaults
  // Pointer tracking off asks for shape updates; the choice is stored.
  shown.trackPointer = false;
  options.AcceptOptions(shown);
  EXPECT_TRUE(session->options().requestShapeUpdates);
  EXPECT_TRUE(session->options().ignoreShapeUpdates);
  // The chat transcript box is the chat's own switch.
  shown.chatTranscript = false;
  options.AcceptOptions(shown);
  EXPECT_FALSE(session->options().chatLog);
  EXPECT_FALSE(options.CurrentOptions().chatTranscript);
  auto key = platform::Registry::Get().OpenKey(platform::Hive::LocalMachine, res::LoadString(104));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->QueryDword("vTrackMouse"), 0u);
}

TEST_F(OptionsFeatureTest, TheHostCodePageIsUsedAtOnceAndStored) {
  Start();
  ASSERT_TRUE(Run(cmd::kOptions));
  OptionsEvents& options = *options_->events;
  OptionValues shown = options.CurrentOptions();
  EXPECT_EQ(shown.hostCodePage, session->options().hostCodePage);
  shown.hostCodePage = 949;
  options.AcceptOptions(shown);
  EXPECT_EQ(session->state().hostCodePage(), 949) << "the next host text uses it";
  EXPECT_EQ(options.CurrentOptions().hostCodePage, 949);
  auto key = platform::Registry::Get().OpenKey(platform::Hive::LocalMachine, res::LoadString(104));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->QueryString("HostCodePage"), "CP949");
  EXPECT_EQ(ViewerOptions().hostCodePage, 949) << "a later session reads it";
  // A code page the viewer does not know changes nothing.
  shown.hostCodePage = 65001;
  options.AcceptOptions(shown);
  EXPECT_EQ(session->state().hostCodePage(), 949);
  EXPECT_EQ(key->QueryString("HostCodePage"), "CP949");
}

TEST_F(OptionsFeatureTest, TheHostKeyIsUsedAtOnceAndStored) {
  Start();
  ASSERT_TRUE(Run(cmd::kOptions));
  OptionsEvents& options = *options_->events;
  OptionValues shown = options.CurrentOptions();
  EXPECT_EQ(shown.hostKey, 0xFFE4u);
  shown.hostKey = 0xFF14;
  options.AcceptOptions(shown);
  EXPECT_EQ(session->options().hostKey, 0xFF14u);
  EXPECT_EQ(options.CurrentOptions().hostKey, 0xFF14u);
  auto key = platform::Registry::Get().OpenKey(platform::Hive::LocalMachine, res::LoadString(104));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->QueryDword("HostKey"), 0xFF14u);
  EXPECT_EQ(ViewerOptions().hostKey, 0xFF14u) << "a later session reads it";
}

// Open again while open: raised, not opened twice.  The session goes with
// the dialog open: the dialog is told to close without telling the options.
TEST_F(OptionsFeatureTest, AnOpenDialogIsRaisedAndForgottenWhenTheSessionGoes) {
  Start();
  ASSERT_TRUE(Run(cmd::kOptions));
  ASSERT_TRUE(Run(cmd::kOptions));
  EXPECT_EQ(options_->opened, 1);
  EXPECT_EQ(options_->raised, 1);
  EXPECT_EQ(options_->forgotten, 0);
  DestroySession();
  EXPECT_EQ(options_->forgotten, 1);
}

}  // namespace
}  // namespace zarvik::features
