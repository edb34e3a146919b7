// The launcher, the process list and the options dialog, driven as their
// dialogs drive them, against loopback host streams.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "features/support/feature_session.h"
#include "session_fixture.h"
#include "zarvik/features/session_host.h"
#include "zarvik/platform/registry.h"
#include "zarvik/session/ids.h"
#include "zarvik/session/resources.h"
#include "zarvik/testing/recording_target.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/testing/wait.h"

namespace zarvik::features {
namespace {

using protocol::ClientConnection;
using protocol::HeadlessSessionUi;
using protocol::testing::SessionFixture;
using protocol::testing::SharedKeyPair;
using testing::TestWindows;
using zarvik::testing::RecordingMessageBoxes;
using zarvik::testing::ScopedMessageBoxes;
using zarvik::testing::WaitUntil;
using Bytes = std::vector<uint8_t>;

class LauncherDialogsTest : public SessionFixture {
 protected:
  void SetUp() override {
    platform::Registry::OverrideDefaultFolder(dir.str() + "/registry");
    SessionFixture::SetUp();
  }
  void TearDown() override {
    SessionFixture::TearDown();
    platform::Registry::OverrideDefaultFolder("");
  }
  ClientConnection& CreateSession() override {
    SessionHostConfig config;
    config.keyPair = &SharedKeyPair();
    host_ = std::make_unique<SessionHost>(config,
                                          std::make_unique<TestWindows>(ui, contracts_, &windows_));
    host_->StartFeatures();
    return host_->connection();
  }
  void DestroySession() override {
    session = nullptr;
    host_.reset();
  }
  void Run(int command) { ASSERT_TRUE(host_->seam().RunCommand(command, 0)); }

  // The client messages up to and including the next one of type `until`,
  // each read whole by its layout.
  std::vector<Bytes> MessagesUntil(uint8_t until) {
    // Client messages carry no common length field, so each type needs its own entry in the switch
    // to find where the next one starts. If nothing more arrives, the result ends without a
    // message of type `until`; callers have to check for what they need.
    std::vector<Bytes> out;
    for (;;) {
      Bytes m = host1.Recv(1);
      if (m.empty()) return out;
      // Appends the next n bytes to the message being read, so the byte counts below leave out
      // what has already been taken.
      auto more = [&](size_t n) {
        Bytes rest = host1.Recv(n);
        m.insert(m.end(), rest.begin(), rest.end());
      };
      switch (m[0]) {
        case 0:
          more(19);
          break;
        // The length depends on the count, a big-endian 16-bit value at offset 2, so the first
        // four bytes must be in before it can be read. Three entries make 4 + 4 * 3 = 16 bytes.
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
          // Without a known length the position in the stream is lost, so reading stops here
          // rather than take body bytes for message types.
          ADD_FAILURE() << "unexpected client message " << int(m[0]);
          return out;
      }
      out.push_back(m);
      if (m[0] == until) return out;
    }
  }
  // The texts in the order the boxes were shown, which lets a test check both which boxes came up
  // and that no others did.
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& b : boxes_.boxes()) texts.push_back(b.text);
    return texts;
  }

  HeadlessFeatureWindows windows_;
  RecordingMessageBoxes boxes_;
  ScopedMessageBoxes boxService_{&boxes_};
  FakeShell shell_;
  WindowContracts contracts_{&shell_};
  std::unique_ptr<SessionHost> host_;
};

TEST_F(LauncherDialogsTest, FavouriteIsKeptAcrossSessionsAndSentAsItsAddress) {
  Start();
  Run(cmd::kFavourites);
  ASSERT_NE(windows_.launcher, nullptr);
  LauncherEvents& launcher = *windows_.launcher;
  EXPECT_TRUE(launcher.Favourites().empty());
  EXPECT_FALSE(launcher.AddFavourite("", "https://a.example/"));
  EXPECT_FALSE(launcher.AddFavourite("Docs", ""));
  EXPECT_TRUE(launcher.AddFavourite("Docs", "https://docs.example/start"));
  EXPECT_TRUE(launcher.AddFavourite("Mail", "https://mail.example/"));
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{res::LoadString(4102), res::LoadString(4101)}));
  EXPECT_EQ(boxes_.boxes()[0].caption, res::LoadString(1315));
  Run(cmd::kFavourites);  // already open: raised, not opened twice
  EXPECT_EQ(windows_.launcherOpened, 1);
  EXPECT_EQ(windows_.launcherRaised, 1);

  // A later session of another viewer process reads the same store.
  platform::Registry::OverrideDefaultFolder(dir.str() + "/registry");
  HeadlessSessionUi otherUi;
  HeadlessFeatureWindows otherWindows;
  WindowContracts otherContracts;
  SessionHostConfig config;
  config.keyPair = &SharedKeyPair();
  SessionHost later(config, std::make_unique<TestWindows>(otherUi, otherContracts, &otherWindows));
  ASSERT_TRUE(later.seam().RunCommand(cmd::kFavourites, 0));
  ASSERT_NE(otherWindows.launcher, nullptr);
  const std::vector<Favourite> kept = otherWindows.launcher->Favourites();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].name, "Docs");
  EXPECT_EQ(kept[0].url, "https://docs.example/start");
  EXPECT_EQ(kept[1].name, "Mail");

  // OK on the address tab sends the chosen favourite's address.
  launcher.Confirm(2, 0, kept[0].url);
  Bytes expected(257, 0);
  expected[0] = 14;
  std::copy(kept[0].url.begin(), kept[0].url.end(), expected.begin() + 1);
  EXPECT_EQ(host1.Recv(257), expected);

  EXPECT_FALSE(launcher.DeleteFavourite(std::nullopt));
  EXPECT_EQ(BoxTexts().back(), res::LoadString(4103));
  EXPECT_TRUE(launcher.DeleteFavourite(std::string("Docs")));
  ASSERT_EQ(launcher.Favourites().size(), 1u);
  EXPECT_EQ(launcher.Favourites()[0].name, "Mail");
}

// The fixed items of the first two tabs as the host knows them; OK on the
// address tab without an address only says so.
TEST_F(LauncherDialogsTest, ItemsOfTheFirstTabsGoAsSubCommands) {
  Start();
  Run(cmd::kFavourites);
  LauncherEvents& launcher = *windows_.launcher;
  // Item -1 stands for no selection. The box is the only result: the next bytes read from host1
  // are already those of the first case.
  launcher.Confirm(2, -1, "");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(4100)});
  struct Case {
    int tab, item;
    bool doubleClick;
    Bytes sent;
  };
  // The second byte sent is the tab. On tab 0 the third byte is a code looked up for the item, so
  // item 0 gives 36 and item 3 gives 27; on tab 1 it is the item's own index. Double-click and OK
  // must lead to the same message.
  const Case cases[] = {
      {0, 0, false, {18, 0, 36}}, {0, 2, true, {18, 0, 38}},   {0, 3, false, {18, 0, 27}},
      {1, 0, true, {18, 1, 0}},   {1, 12, false, {18, 1, 12}},
  };
  for (const Case& c : cases) {
    if (c.doubleClick) {
      launcher.Activate(c.tab, c.item, "");
    } else {
      launcher.Confirm(c.tab, c.item, "");
    }
    EXPECT_EQ(host1.Recv(3), c.sent) << "tab " << c.tab << " item " << c.item;
  }
  // Once the close is reported the command opens a new launcher, so the opened count rises to 2
  // instead of the raised one.
  launcher.LauncherClosed();
  Run(cmd::kFavourites);
  EXPECT_EQ(windows_.launcherOpened, 2);
}

// Builds the host's answer: type 19, three zero bytes, the body length, then for each entry the
// path length, the path and the id, all numbers big-endian. A path length of zero ends the list.
// For {"init", 1004} the body is 4 + 4 + 4 bytes plus the 4-byte end mark, 16 in all.
Bytes ProcessListMessage(const std::vector<std::pair<std::string, uint32_t>>& entries) {
  ByteWriter body;
  for (const auto& [path, id] : entries)
    body.BE32(uint32_t(path.size())).Bytes(path.data(), path.size()).BE32(id);
  body.BE32(0);
  Bytes e = body.Take();
  return ByteWriter().U8(19).Zeros(3).BE32(uint32_t(e.size())).Bytes(e.data(), e.size()).Take();
}

TEST_F(LauncherDialogsTest, ProcessListShowsTheHostsListAndEndsTheChosenOne) {
  Start();
  Run(cmd::kProcesses);
  EXPECT_EQ(host1.Recv(8), (Bytes{19, 0, 0, 0, 0, 0, 0, 0}));
  host1.Send(ProcessListMessage({{"C:\\Windows\\notepad.exe", 1000}, {"init", 1004}}));
  // If the client read too few or too many bytes of the list, the bell would not be recognised.
  // Once it has rung, the list before it has been handled, so the rows can be checked without
  // another wait.
  host1.Send(Bytes{2});  // a bell after it is read in step
  ASSERT_TRUE(WaitUntil([&] { return ui.bells() == 1; }));
  std::vector<ProcessRow> rows = windows_.processes();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "notepad.exe");
  EXPECT_EQ(rows[0].path, "C:\\Windows\\notepad.exe");
  EXPECT_EQ(rows[0].id, 1000u);
  EXPECT_EQ(rows[1].name, "init");  // no backslash: the whole path
  EXPECT_EQ(rows[1].id, 1004u);

  ProcessListEvents& list = *windows_.processList;
  // With no row selected only a box appears; the next message on the stream is the one for process
  // 1004.
  list.KillRequested(std::nullopt);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(4150)});
  list.KillRequested(1004);
  // The id goes out little-endian, unlike the big-endian ids in the host's list: 1004 is 0x03EC,
  // sent as EC 03 00 00.
  EXPECT_EQ(host1.Recv(8), (Bytes{20, 0, 0, 0, 0xEC, 0x03, 0, 0}));
  // Ending a process asks for the list twice. Both requests are read here, but one answer is
  // enough to bring the count of shown lists to 2.
  EXPECT_EQ(host1.Recv(8), (Bytes{19, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(host1.Recv(8), (Bytes{19, 0, 0, 0, 0, 0, 0, 0}));
  host1.Send(ProcessListMessage({{"C:\\Windows\\notepad.exe", 1000}}));
  ASSERT_TRUE(WaitUntil([&] { return windows_.processListsShown() == 2; }));
  EXPECT_EQ(windows_.processes().size(), 1u);
}

// A path longer than a process path can be is cut to 259 bytes and the rest
// read past: the list is shown whole and the session goes on in step.
TEST_F(LauncherDialogsTest, OverlongProcessPathIsCutAndTheListStaysInStep) {
  Start();
  host1.Send(ByteWriter()
                 .U8(19)
                 .Zeros(7)
                 .BE32(400)
                 .Bytes(std::string(400, 'x').data(), 400)
                 .BE32(7)
                 .BE32(4)
                 .Bytes("init", 4)
                 .BE32(8)
                 .BE32(0)
                 .Take());
  ASSERT_TRUE(WaitUntil([&] { return windows_.processListsShown() == 1; }));
  const auto rows = windows_.processes();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].path, std::string(259, 'x'));
  EXPECT_EQ(rows[0].id, 7u);
  EXPECT_EQ(rows[1].path, "init");
  EXPECT_EQ(rows[1].id, 8u);
  host1.Send(Bytes{2});  // the next message is read in step
  EXPECT_TRUE(WaitUntil([&] { return ui.bells() == 1; }));
  EXPECT_TRUE(session->state().connected());
}

// OK echoes the host's mode values (message 9) only when one of them changed;
// the pixel format is negotiated again either way.
TEST_F(LauncherDialogsTest, OptionsOkSendsTheModeEchoOnlyWhenAValueChanged) {
  Start();
  Run(cmd::kOptions);
  ASSERT_NE(windows_.options, nullptr);
  OptionsEvents& options = *windows_.options;
  const OptionValues shown = options.CurrentOptions();
  EXPECT_TRUE(shown.qualityEnabled);

  // What OK sent: the echo goes at once, the new pixel format between two
  // updates, once the update in flight has been read.
  auto sentByOk = [&](const OptionValues& values) {
    options.AcceptOptions(values);
    host2.Send(Bytes{0, 0, 0, 0});  // the update in flight ends
    Run(cmd::kProcesses);           // a marker after the echo
    windows_.processList->ProcessListClosed();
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
TEST_F(LauncherDialogsTest, ScreenClientFollowsItsOptionBox) {
  // On PATH: a script that notes its arguments.
  zarvik::testing::ScratchDir bin;
  const std::string script = bin.str() + "/ZarvikSSClient";
  // The script writes its arguments to a file and exits at once, so the file is the only trace of
  // the start and nothing is left running for the second half.
  zarvik::testing::WriteFile(script, "#!/bin/sh\necho \"$@\" >> \"" + bin.str() + "/started\"\n");
  ::chmod(script.c_str(), 0755);
  zarvik::testing::ScopedEnv path("PATH", bin.str() + ":/usr/bin:/bin");
  auto& ctx = session->context();
  ctx.connectionType = protocol::QMS_C_CTOS;
  ctx.serverIp = "10.1.2.3";
  ctx.serverPort = 5500;
  Start();
  Run(cmd::kOptions);
  OptionsEvents& options = *windows_.options;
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
  // A real binary is needed because /proc/<pid>/exe of a script names its interpreter. The copy
  // carries the companion's name, and 600 seconds is long enough that it will not end by itself
  // during the test.
  std::filesystem::copy_file("/bin/sleep", sleeper);
  ::chmod(sleeper.c_str(), 0755);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(sleeper.c_str(), sleeper.c_str(), "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // Until exec has happened the child is still a copy of the test program and its link names that
  // one. Unticking the box before then could miss it. readlink adds no terminator, so the zeroed
  // buffer with one byte spare supplies it.
  ASSERT_TRUE(WaitUntil([&] {
    char target[4096] = {};
    return ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target,
                      sizeof target - 1) > 0 &&
           std::string(target) == sleeper;
  }));
  v.runScreenClient = false;
  options.AcceptOptions(v);
  int status = 0;
  // WNOHANG keeps each poll from blocking, and the successful call also reaps the child. If it
  // never ends, the branch below kills and reaps it so that no process outlives the test.
  const bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  // Being ended by a signal tells a stopped companion from one that exited by itself, for instance
  // with 127 after a failed exec.
  EXPECT_TRUE(ended && WIFSIGNALED(status)) << "the companion was stopped";
}

TEST_F(LauncherDialogsTest, OptionDefaultsAndOldHosts) {
  // Started this way the quality setting is disabled, whereas a plain Start() in the options test
  // above leaves it enabled.
  Start(7);
  Run(cmd::kOptions);
  OptionsEvents& options = *windows_.options;
  OptionValues shown = options.CurrentOptions();
  EXPECT_FALSE(shown.qualityEnabled);
  // Values are moved away from their defaults first, so that the checks on DefaultOptions show a
  // real reset: the preset goes from 0 to 3 and the driver mode from false to true.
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
  // One box sets two session options: without pointer tracking the shape updates are requested but
  // then ignored.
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
  // Read back from the store itself, in the scratch folder, to show that OK wrote the choice and
  // did not just change the running session.
  EXPECT_EQ(key->QueryDword("vTrackMouse"), 0u);
}

}  // namespace
}  // namespace zarvik::features
