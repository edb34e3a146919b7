/*
 * Checks that Windows-style command lines, .exe names and .dll names work on a Unix system: words
 * are split, programs are found, started and stopped by name, and shared objects are loaded. The
 * stop test starts real child processes from copies of sleep.
 */
#include "zarvik/platform/processes.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "zarvik/platform/modules.h"
#include "zarvik/testing/scratch_dir.h"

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
