/*
 * Runs the viewer's entry point from start to exit and checks what it leaves behind: the return
 * code, the trace log, the loaded modules and the recorder processes. Hooks give RunViewer a
 * headless loop and a scripted session, so no screen or network is needed. Where real processes
 * matter, the tests start copies of programs from scratch folders, and the missing-module case
 * runs the viewer through a shell. The last test decodes a trace file directly.
 */
#include "zarvik/app/entry.h"

#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "fake_session.h"
#include "zarvik/common/base64.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/platform/folders.h"
#include "zarvik/platform/processes.h"
#include "zarvik/testing/isolated_store.h"
#include "zarvik/testing/wait.h"

namespace zarvik {
namespace {

using testing::ReadFile;

class EntryTest : public testing::IsolatedStore {};

TEST_F(EntryTest, RunsTheSessionAndEndsWithIt) {
  platform::HeadlessEntryLoop loop;
  testing::SessionScript script;
  // The running session ends later, on the entry thread.
  script.onRunning = [&](Session* s) {
    // Posted rather than called here, so that the session's Run has returned before the app hears
    // of its end.
    loop.Post([s] { ViewerApp::Instance()->SessionEnded(s); });
  };
  EntryHooks hooks{&loop, [&] { return loop.Run(); }, testing::FactoryFor(script)};
  EXPECT_EQ(RunViewer({"ZarvikViewer"}, hooks), 0);
  EXPECT_EQ(script.destroyed, 1);
  EXPECT_FALSE(LoadedModules().transferServer) << "unloaded after the loop";

  std::istringstream trace(ReadFile(dataDir_ / "Log" / "Helpora_Viewer.log"));
  std::vector<std::string> messages;
  for (std::string line; std::getline(trace, line);) {
    // Trace lines end in CR LF and getline removes only the LF; the CR left over is not Base64.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto decoded = DecodeTraceLine(line);
    ASSERT_TRUE(decoded) << line;
    // Drops the time stamp, which differs on each run: 24 characters such as "Mon Dec 14 10:02:10
    // 2026" plus the 3 of " : " make 27.
    messages.push_back(decoded->substr(27));
  }
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Start ZarvikViewer App\r\r\n", "Exit ZarvikViewer\r\r\n"}));
}

// Another viewer's recorders are left at exit: two viewers on one desktop,
// the second one ending while the first still records.  The exiting viewer
// ends its own recorders and those no running viewer owns.
TEST_F(EntryTest, ExitEndsOnlyRecordersNoRunningViewerOwns) {
  namespace fs = std::filesystem;
  testing::ScratchDir dir;
  for (const char* name : {"ZRecorder", "ZRecorderWMV", "OtherViewer"})
    fs::copy_file(platform::ResolveProgram("sleep"), dir / name);
  auto start = [&](const char* name, const std::vector<std::string>& env) {
    const pid_t pid = platform::StartProcess({(dir / name).string(), "30"}, env);
    EXPECT_GT(pid, 0);
    // Until exec has happened the child still shows the test's own program, so a recorder looked
    // up too early would not be recognised by its file.
    EXPECT_TRUE(testing::WaitUntil([&] {
      std::error_code ec;
      return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == dir / name;
    }));
    return pid;
  };
  auto running = [](pid_t pid) {
    return !platform::OwnerMarker(pid).empty();  // neither gone nor waiting to be reaped
  };
  const pid_t otherViewer = start("OtherViewer", {});
  const std::string theirs =
      std::string(platform::kOwnerVariable) + "=" + platform::OwnerMarker(otherViewer);
  const pid_t theirAvi = start("ZRecorder", {theirs});
  const pid_t theirWmv = start("ZRecorderWMV", {theirs});
  // RunViewer runs inside this test process, so a recorder carrying this process's owner marker
  // counts as the exiting viewer's own.
  const pid_t ourWmv = start("ZRecorderWMV", {platform::OwnerEnvironment()});

  platform::HeadlessEntryLoop loop;
  EntryHooks hooks{&loop, [&] { return loop.Run(); }, nullptr};
  EXPECT_EQ(RunViewer({"ZarvikViewer"}, hooks), 0);
  EXPECT_TRUE(running(theirAvi));
  EXPECT_TRUE(running(theirWmv));
  EXPECT_FALSE(running(ourWmv));
  for (pid_t pid : {theirAvi, theirWmv, ourWmv, otherViewer}) ::kill(pid, SIGKILL);
}

// Runs the viewer program copied to a folder without its modules.
TEST_F(EntryTest, MissingTransferModuleStopsBeforeAnythingStarts) {
  testing::ScratchDir lonely;
  std::filesystem::copy_file(platform::ProgramDirectory() + "/ZarvikViewer",
                             lonely / "ZarvikViewer");
  // The two variables keep the copy inside the fixture's folders, and 2>&1 is needed because popen
  // captures standard output only.
  std::string command = "ZARVIK_DATA_DIR=" + dataDir_.str() +
                        " ZARVIK_REGISTRY=" + registryDir_.str() + " " +
                        (lonely / "ZarvikViewer").string() + " -normal S C 1 2 3 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 256> buf;
  while (size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) output.append(buf.data(), n);
  // Called after the output has been read to its end, so the child cannot block on a full pipe;
  // the result is a wait status, not an exit code.
  int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(output.find("ZarvikFTServerDLL.dll load error"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(dataDir_ / "Log")) << "nothing else started";
}

TEST(DecodeTraceLog, DecodesEachLineAndNamesTheBadOnes) {
  testing::ScratchDir dir;
  // The second line is not Base64 and the third has a control byte and no line end. The literal is
  // split before "b" because "\x01b" would be read as the single byte 0x1B.
  testing::WriteFile(
      dir / "t.log",
      Base64Encode("Mon Dec 14 10:02:10 2026 : Connect to ZMS(1.2.3.4 : 443)\r\r\n") + "\r\n" +
          "%%%garbage\r\n" +
          Base64Encode(std::string("Mon Dec 14 10:02:11 2026 : a\x01"
                                   "b")) +
          "\r\n");
  std::ostringstream out, err;
  // A bad line is reported in its place in the output and decoding goes on, so the result is still
  // 0; only a file that cannot be opened gives 1.
  EXPECT_EQ(DecodeTraceLogFile((dir / "t.log").string(), out, err), 0);
  EXPECT_EQ(out.str(),
            "Mon Dec 14 10:02:10 2026 : Connect to ZMS(1.2.3.4 : 443)\n"
            "line 2: not valid Base64: %%%garbage\n"
            "Mon Dec 14 10:02:11 2026 : a?b\n");
  EXPECT_EQ(DecodeTraceLogFile((dir / "missing.log").string(), out, err), 1);
  EXPECT_NE(err.str().find("Cannot open"), std::string::npos);
}

}  // namespace
}  // namespace zarvik
