#include "zarvik/platform/processes.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "zarvik/platform/modules.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/testing/wait.h"

namespace zarvik::platform {
namespace {

TEST(Processes, SplitsCommandLinesLikeTheShellWouldForQuotedWords) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitCommandLine("ZarvikViewer.exe -normal 123 \"My Title\" NAT"),
            (V{"ZarvikViewer.exe", "-normal", "123", "My Title", "NAT"}));
  EXPECT_EQ(SplitCommandLine("  a   b  "), (V{"a", "b"}));
  // An empty pair of quotes is a word of its own, whereas a run of spaces adds none.
  EXPECT_EQ(SplitCommandLine("x \"\" y"), (V{"x", "", "y"}));
  EXPECT_TRUE(SplitCommandLine("").empty());
}

TEST(Processes, ExeNamesResolveToTheProgramWithoutTheSuffix) {
  EXPECT_EQ(ResolveProgram("sleep.exe"), ResolveProgram("sleep"));
  EXPECT_FALSE(ResolveProgram("sleep").empty());
  EXPECT_TRUE(ResolveProgram("no-such-program-zarvik.exe").empty());
  EXPECT_EQ(StartProcess("no-such-program-zarvik.exe arg"), -1);
}

// Signal 0 is not delivered; kill just reports whether the process exists. A child that has ended
// but has not been waited for still exists, so this turns false only after it has been reaped.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(Processes, StopProcessByNameEndsEveryMatchAndOnlyThem) {
  testing::ScratchDir dir;
  // Uniquely named copies of sleep, so nothing else on the machine matches.
  std::string name = "ZarvikProbe" + std::to_string(::getpid());
  auto probe = dir / name;
  // One trailing letter sets it apart, so a match on the prefix alone would stop it too. With a
  // five-digit process id the shared part has 11 + 5 = 16 characters, more than the 15 Linux keeps
  // as a process's short name.
  auto other = dir / (name + "x");
  std::filesystem::copy_file(ResolveProgram("sleep"), probe);
  std::filesystem::copy_file(ResolveProgram("sleep"), other);
  pid_t a = StartProcess(std::vector<std::string>{probe.string(), "30"});
  pid_t b = StartProcess(std::vector<std::string>{probe.string(), "30"});
  pid_t c = StartProcess(std::vector<std::string>{other.string(), "30"});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(c, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let exec finish

  EXPECT_TRUE(StopProcessByName(name + ".EXE"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((Alive(a) || Alive(b)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(Alive(a));
  EXPECT_FALSE(Alive(b));
  EXPECT_TRUE(Alive(c));
  EXPECT_FALSE(StopProcessByName(name)) << "nothing left to stop";
  ::kill(c, SIGKILL);
}

// Whether the process runs the program at `path` (it has got past its exec).
bool Runs(pid_t pid, const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == path;
}

// A uniquely named copy of a program in the folder.
std::filesystem::path CopyOf(const testing::ScratchDir& dir, const std::string& program,
                             const std::string& name) {
  auto copy = dir / name;
  std::filesystem::copy_file(ResolveProgram(program), copy);
  return copy;
}

// A recorder is asked to finish first (SIGTERM) and killed only when it has
// not ended within the grace; one whose id now runs another program is not
// touched.
TEST(Processes, StopProcessByIdAsksFirstThenForces) {
  struct Case {
    const char* onTerm;  // the shell's trap for SIGTERM
    bool finishes;
  };
  const Case cases[] = {{"echo finished > \"$0.done\"; exit 0", true}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onTerm);
    testing::ScratchDir dir;
    const std::string name = "ZarvikRecorderProbe" + std::to_string(::getpid());
    const auto shell = CopyOf(dir, "sh", name);
    const std::string marks = (dir / "mark").string();
    // The trap is set before the ready mark is written.
    const std::string script = std::string("trap '") + c.onTerm + "' TERM; : > \"$0.ready\"; " +
                               "while :; do sleep 1 & wait $!; done";
    const pid_t pid = StartProcess(std::vector<std::string>{shell.string(), "-c", script, marks});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(testing::WaitUntil([&] { return std::filesystem::exists(marks + ".ready"); }));

    EXPECT_FALSE(StopProcessById(pid, "other-" + name)) << "another program is no match";
    EXPECT_TRUE(Alive(pid));
    EXPECT_TRUE(
        StopProcessById(pid, name + ".exe", std::chrono::milliseconds(c.finishes ? 10000 : 200)));
    EXPECT_FALSE(Runs(pid, shell));
    EXPECT_FALSE(StopProcessById(pid, name)) << "nothing left to stop";
    EXPECT_EQ(std::filesystem::exists(marks + ".done"), c.finishes);
  }
}

// Two viewers' recorders on one machine: the clean-up of one viewer ends its
// own recorders, those whose viewer has gone (or whose viewer's id another
// process has since) and those without an owner, and leaves those of a
// viewer that still runs.
TEST(Processes, CleanUpLeavesRecordersOfViewersThatStillRun) {
  testing::ScratchDir dir;
  const std::string name = "ZarvikOwnedProbe" + std::to_string(::getpid());
  const auto recorder = CopyOf(dir, "sleep", name);
  const auto viewer = CopyOf(dir, "sleep", name + "Viewer");
  auto start = [&](const std::filesystem::path& program, const std::vector<std::string>& env) {
    const pid_t pid = StartProcess(std::vector<std::string>{program.string(), "30"}, env);
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(testing::WaitUntil([&] { return Runs(pid, program); }));
    return pid;
  };
  const pid_t otherViewer = start(viewer, {});
  const pid_t goneViewer = start(viewer, {});
  const std::string goneMarker = OwnerMarker(goneViewer);
  ASSERT_FALSE(goneMarker.empty());
  ASSERT_TRUE(StopProcessById(goneViewer, viewer.filename().string()));
  ASSERT_TRUE(OwnerMarker(goneViewer).empty());

  const std::string owner = std::string(kOwnerVariable) + "=";
  struct Case {
    const char* whose;
    std::vector<std::string> env;
    bool ended;
  };
  const Case cases[] = {
      {"another running viewer's", {owner + OwnerMarker(otherViewer)}, false},
      {"this viewer's", {OwnerEnvironment()}, true},
      {"a gone viewer's", {owner + goneMarker}, true},
      {"an id reused since", {owner + std::to_string(otherViewer) + ":1"}, true},
      {"nobody's", {}, true},
  };
  std::vector<pid_t> pids;
  for (const Case& c : cases) pids.push_back(start(recorder, c.env));
  // The clean-up returns once those it ends have gone.
  EXPECT_TRUE(StopProcessesNotOwnedByOthers(name));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(!Runs(pids[i], recorder), cases[i].ended) << cases[i].whose;
  EXPECT_TRUE(Alive(otherViewer));
  ::kill(otherViewer, SIGKILL);
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
}

TEST(Modules, LoadsDllNamesAsSharedObjectsBesideTheProgram) {
  // A .dll ending is exchanged for .so, while a name without an ending stays as it is.
  EXPECT_EQ(ModuleFileName("ZarvikFTServerDLL.dll"), "ZarvikFTServerDLL.so");
  EXPECT_EQ(ModuleFileName("ViewerRes"), "ViewerRes");
  auto module = Module::Load("ZarvikTestModule.dll");
  ASSERT_TRUE(module);
  auto* answer = module->FindFunction<int()>("ZarvikTestAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(module->Find("NoSuchExport"), nullptr);
  EXPECT_FALSE(Module::Load("ClipBridge.dll"));
}

}  // namespace
}  // namespace zarvik::platform
