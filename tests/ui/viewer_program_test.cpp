// The ZarvikViewer program with a display: its session window appears on the
// test's X server, and the program ends with its session when the host goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "test_display.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/testing/free_port.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik::ui {
namespace {

using zarvik::testing::ReadFile;
using zarvik::testing::ScratchDir;
using zarvik::testing::WriteFile;

// A child process with its output in a file; killed when the object goes.
class Program {
 public:
  Program(std::vector<std::string> args, const std::string& output) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Program() { Kill(SIGKILL); }
  void Kill(int signal) {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, signal);
      ::waitpid(pid_, nullptr, 0);
      exited_ = true;
    }
  }
  int WaitExit(std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

std::string Trace(const std::filesystem::path& file) {
  std::istringstream in(ReadFile(file));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += DecodeTraceLine(line).value_or("?") + "\n";
  }
  return out;
}

// Titles of the X windows whose name contains text (xdotool).
std::string FindWindows(const std::string& text) {
  std::string cmd = "xdotool search --name '" + text + "' getwindowname %@ 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

TEST(ViewerProgramWithDisplay, ShowsTheSessionWindowAndEndsWhenTheHostGoes) {
  ZARVIK_REQUIRE_DISPLAY();  // sets DISPLAY for the programs started here
  if (::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
  ScratchDir dir;
  int relayPort = zarvik::testing::FreeLoopbackPort(SOCK_STREAM);
  int hostPort = zarvik::testing::FreeLoopbackPort(SOCK_STREAM);
  std::filesystem::create_directories(dir / "registry");
  char port[16];
  std::snprintf(port, sizeof port, "%08x", relayPort);
  WriteFile(dir / "registry" / "HKEY_LOCAL_MACHINE.reg",
            std::string("Windows Registry Editor Version "
                        "5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik\\Helpora]\n"
                        "\"UseManualPort\"=dword:00000001\n\"UseQmsPort\"=dword:") +
                port + "\n");
  zarvik::testing::ScopedEnv reg{"ZARVIK_REGISTRY", (dir / "registry").string()};
  zarvik::testing::ScopedEnv data{"ZARVIK_DATA_DIR", (dir / "data").string() + "/"};
  zarvik::testing::ScopedEnv platform{"QT_QPA_PLATFORM", ""};  // the program picks it

  Program host({HOSTSIM_PROGRAM, "--listen", std::to_string(hostPort), "--scheme", "1", "--name",
                "WINDOWED-DESK", "--size", "320x200"},
               (dir / "host.log").string());
  Program relay(
      {RELAYSIM_PROGRAM, "--port", std::to_string(relayPort), "--type", "341", "--server-ip",
       "127.0.0.1", "--server-port", std::to_string(hostPort), "--sessions", "1"},
      (dir / "relay.log").string());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Program viewer({VIEWER_PROGRAM, "-normal", "UI-SESSION", "CODE", "4294967295", "48", "0"},
                 (dir / "viewer.log").string());

  const auto traceFile = dir / "data" / "Log" / "Helpora_Viewer.log";
  std::string titles;
  for (int i = 0; i < 600 && titles.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    titles = FindWindows("WINDOWED-DESK");
  }
  EXPECT_EQ(titles.rfind("WINDOWED-DESK, ", 0), 0u) << titles << Trace(traceFile);
  EXPECT_EQ(viewer.WaitExit(std::chrono::seconds(1)), -1) << "the session stays open";

  // The host goes away: the session closes its window and the program ends
  // with it, without announcing a quit.
  host.Kill(SIGKILL);
  EXPECT_EQ(viewer.WaitExit(std::chrono::seconds(30)), 0) << ReadFile(dir / "viewer.log");
  std::string trace = Trace(traceFile);
  EXPECT_NE(trace.find("Exit ZarvikViewer"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Send a Quit Message to Host"), std::string::npos);
  EXPECT_TRUE(FindWindows("WINDOWED-DESK").empty());
}

}  // namespace
}  // namespace zarvik::ui
