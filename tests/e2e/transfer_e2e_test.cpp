// Files between hostsim and the ZarvikViewer program through the viewer's
// real transfer modules, with relaysim naming the connection type.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "suite_display.h"
#include "zarvik/testing/free_port.h"
#include "zarvik/testing/viewer_session.h"
#include "zarvik/testing/xvfb.h"

namespace zarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReadFile;
using testing::WriteFile;

// Relative path -> "d" for a folder, or the size and a hash of the contents
// for a file (short enough for a failure message).
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::is_directory(root)) return out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_directory()) {
      out[fs::relative(e.path(), root).string()] = "d";
    } else {
      const std::string contents = ReadFile(e.path());
      out[fs::relative(e.path(), root).string()] =
          std::to_string(contents.size()) + " " +
          std::to_string(std::hash<std::string>()(contents));
    }
  return out;
}

// The file bytes of MakeTree's tree.
constexpr uint64_t kTreeBytes = 3 * 1024 * 1024 + 123 + 18 + 6;

// A record log without the update requests, for failure messages.
std::string WithoutRequests(const std::string& path) {
  std::istringstream in(ReadFile(path));
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.find(" C 3 ") == std::string::npos) out += line + "\n";
  return out;
}

class TransferE2E : public ::testing::Test {
 protected:
  // A tree with nested folders, an empty file, an empty folder, a file of
  // some MB and names with blanks and letters beyond ASCII.
  fs::path MakeTree(const std::string& name) {
    const fs::path root = session_.dir() / "source" / name;
    fs::create_directories(root / "a b" / "deep");
    fs::create_directories(root / "empty folder");
    WriteFile(root / "a b" / "Größe ñ.txt", "umlauts\r\nand more\n");
    WriteFile(root / "a b" / "deep" / "empty", "");
    WriteFile(root / "한글 파일.txt", "hangul");
    std::string big(3 * 1024 * 1024 + 123, '\0');
    uint32_t x = 12345;
    for (char& c : big) c = char((x = x * 1103515245u + 12345u) >> 24);
    WriteFile(root / "big.bin", big);
    return root;
  }

  // hostsim for the type, commands on its standard input; relaysim naming
  // the type to the viewer.
  void StartHostAndRelay(int type, std::vector<std::string> extra = {}) {
    std::vector<std::string> host = {"--scheme", "1",         "--name", "E2E-FILES", "--size",
                                     "160x120",  "--control", "-",      "--wait",    "60"};
    host.insert(host.end(), extra.begin(), extra.end());
    auto startHost = [&](std::vector<std::string> reach) {
      host.insert(host.begin(), reach.begin(), reach.end());
      session_.StartHost(host, true);
    };
    if (type == 341) {
      startHost({"--listen", "0"});
      ASSERT_TRUE(session_.host()->WaitReady());
      session_.StartRelayToHost();
    } else if (type == 342) {
      const int port = testing::FreeLoopbackPort(SOCK_STREAM);
      session_.StartRelay({"--port", "0", "--type", "342", "--server-port", std::to_string(port)});
      startHost({"--connect", "127.0.0.1:" + std::to_string(port)});
    } else {
      ASSERT_TRUE(session_.StartRelay({"--port", "0", "--type", "343", "--forward-port", "0",
                                       "--server-num", "4242", "--sessions", "1"}));
      startHost({"--forward", "127.0.0.1:" + std::to_string(session_.relay()->port("forward")),
                 "--server-num", "4242"});
    }
    ASSERT_TRUE(session_.relay());
  }

  // Without a display the viewer runs headless.
  void StartViewer(const std::string& display = "") {
    session_.StartViewer(
        {.permissions = "1072",
         .display = display.empty() ? testing::ViewerDisplay::kNone : testing::ViewerDisplay::kX11,
         .x11Display = display});
  }

  std::string Trace() { return session_.Trace(); }

  // Runs a command once the session takes commands; the answer.
  std::string Command(const std::string& line) {
    std::optional<std::string> answer;
    for (int i = 0; i < 100; ++i) {
      if (!session_.host()->WriteLine(line)) return "write failed";
      answer = NextAnswer();
      if (answer != "error: no session") break;
    }
    return answer.value_or("no answer");
  }
  // The next line that is not a transfer report (those are kept).
  std::optional<std::string> NextAnswer() {
    for (;;) {
      auto line = session_.host()->NextLine();
      if (!line || line->rfind("hostsim: transfer", 0) != 0) return line;
      reports_.push_back(*line);
    }
  }
  // The next transfer report line.
  std::string NextReport(std::chrono::seconds timeout = 25s) {
    if (!reports_.empty()) {
      std::string r = reports_.front();
      reports_.erase(reports_.begin());
      return r;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = session_.host()->NextLine(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!line) break;
      if (line->rfind("hostsim: transfer", 0) == 0) return *line;
    }
    return "no transfer report";
  }

  void WaitSession() { ASSERT_TRUE(session_.WaitForDesktop("E2E-FILES", 30s)) << Trace(); }

  fs::path Downloads() { return session_.dataDir() / "Downloaded Files"; }

  testing::ViewerSession session_;
  std::vector<std::string> reports_;
};

class HostSendsFiles : public TransferE2E, public ::testing::WithParamInterface<int> {};

// send-files: message 8, the viewer's receiving module takes the tree into
// its Downloaded Files folder, byte for byte and with its layout.
TEST_P(HostSendsFiles, TreeArrivesInDownloadedFiles) {
  const fs::path tree = MakeTree("tree");
  StartHostAndRelay(GetParam());
  ASSERT_TRUE(session_.host());
  StartViewer();
  // 342: hostsim is ready once it has reached the listening viewer.
  ASSERT_TRUE(session_.host()->WaitReady(30s));
  WaitSession();
  ASSERT_EQ(Command("send-files " + tree.string()), "ok");
  const std::string report = NextReport();
  EXPECT_EQ(report, "hostsim: transfer sent files=4 bytes=" + std::to_string(kTreeBytes))
      << session_.ViewerOutput();
  EXPECT_EQ(Tree(tree), Tree(Downloads() / "tree"));
}

INSTANTIATE_TEST_SUITE_P(Types, HostSendsFiles, ::testing::Values(341, 342, 343),
                         [](const auto& testInfo) {
                           return "Type" + std::to_string(testInfo.param);
                         });

// Names a hostile host offers: nothing lands outside the Downloaded Files
// folder, and the one fair name among them arrives.
TEST_F(TransferE2E, HostileNamesWriteNothingOutsideDownloadedFiles) {
  StartHostAndRelay(341);
  StartViewer();
  WaitSession();
  fs::create_directories(session_.dataDir() / "a");
  ASSERT_EQ(Command("send-hostile ../x /etc/y a/../../z ../../escaped fair.txt"), "ok");
  // The viewer's module refuses four names and saves the fair one.
  EXPECT_EQ(NextReport(), "hostsim: transfer sent files=1 bytes=17 refused=4")
      << session_.ViewerOutput();
  EXPECT_EQ(ReadFile(Downloads() / "fair.txt"), "hostile fair.txt\n");
  // Every file with hostile contents in the whole scratch folder is inside
  // the Downloaded Files folder.
  int hostile = 0;
  for (auto& e : fs::recursive_directory_iterator(session_.dir().path())) {
    if (!e.is_regular_file()) continue;
    if (ReadFile(e.path()).rfind("hostile ", 0) != 0) continue;
    ++hostile;
    EXPECT_EQ(e.path().parent_path(), Downloads()) << e.path();
  }
  EXPECT_EQ(hostile, 1);
  EXPECT_FALSE(fs::exists("/etc/y"));
}

// The windowed viewer on an X server of the test's own, with xclip for the
// other programs of the desktop.
class WindowedTransfer : public testing::WithSuiteDisplay<TransferE2E> {
 protected:
  void SetUp() override {
    if (!xvfb_->problem().empty()) GTEST_SKIP() << xvfb_->problem();
    if (std::system("command -v xclip >/dev/null") != 0) GTEST_SKIP() << "xclip is not installed";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-zarvik-test-bus", 1);
  }

  // Puts the file's contents on the CLIPBOARD as `type`, owned by xclip
  // (which stays in the background until another program takes it over).
  void Copy(const std::string& contents, const std::string& type) {
    const fs::path file = session_.dir() / ("clip" + std::to_string(copies_++));
    WriteFile(file, contents);
    const std::string command = "DISPLAY=" + xvfb_->display() + " xclip -selection clipboard -t " +
                                type + " -i '" + file.string() + "' </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  std::string Paste() {
    const std::string command =
        "DISPLAY=" + xvfb_->display() + " timeout 5 xclip -selection clipboard -o 2>/dev/null";
    return testing::CommandOutput(command);
  }

  // The hex of each ClientCutText (message 6) text hostsim recorded.
  std::vector<std::string> CutTexts() {
    std::vector<std::string> texts;
    std::istringstream in(ReadFile(record_));
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string ms, stream, type, hex;
      if (fields >> ms >> stream >> type >> hex && type == "6" && hex.size() >= 16)
        texts.push_back(hex.substr(16));
    }
    return texts;
  }
  static std::string Hex(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
      hex += kDigits[c >> 4];
      hex += kDigits[c & 15];
    }
    return hex;
  }
  bool Recorded(const std::string& text, std::chrono::seconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      for (auto& t : CutTexts())
        if (t == Hex(text)) return true;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // Starts the windowed session and waits until the viewer sends what is
  // copied here (its first notification, for what the clipboard held at
  // the start, is never sent).
  void StartWindowed() {
    record_ = (session_.dir() / "record.txt").string();
    StartHostAndRelay(
        341, {"--record-log", record_, "--transfer-dir", (session_.dir() / "received").string()});
    ASSERT_TRUE(session_.host() && session_.relay());
    StartViewer(xvfb_->display());
    WaitSession();
    bool taken = false;
    for (int i = 0; i < 50 && !taken; ++i) {
      const std::string probe = "probe " + std::to_string(i);
      Copy(probe, "UTF8_STRING");
      taken = Recorded(probe, 1s);
    }
    ASSERT_TRUE(taken) << WithoutRequests(record_);
  }

  std::string record_;
  int copies_ = 0;
};

// Text both ways: local text reaches the host without its CRs, the host's
// text lands on the local clipboard and does not come back.
TEST_F(WindowedTransfer, ClipboardTextBothWaysWithoutEcho) {
  StartWindowed();
  if (HasFatalFailure()) return;
  Copy("a\r\nb", "UTF8_STRING");
  EXPECT_TRUE(Recorded("a\nb")) << WithoutRequests(record_);

  ASSERT_EQ(Command("clipboard from the host"), "ok");
  std::string pasted;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       pasted != "from the host" && std::chrono::steady_clock::now() < deadline;)
    pasted = Paste();
  EXPECT_EQ(pasted, "from the host");
  // A local copy after it arrives; the host's own text never came back.
  Copy("after", "UTF8_STRING");
  EXPECT_TRUE(Recorded("after")) << WithoutRequests(record_);
  for (auto& t : CutTexts()) EXPECT_NE(t, Hex("from the host"));
}

// Files copied on this desktop go to the host once it accepts them
// (message 35 answered with 12).
TEST_F(WindowedTransfer, CopiedFilesReachTheHostWhenItAccepts) {
  const fs::path tree = MakeTree("tree");
  StartWindowed();
  if (HasFatalFailure()) return;
  ASSERT_EQ(Command("accept-clipboard on"), "ok");
  Copy("file://" + tree.string() + "\r\n", "text/uri-list");
  EXPECT_EQ(NextReport(), "hostsim: transfer received files=4 bytes=" + std::to_string(kTreeBytes))
      << session_.ViewerOutput();
  EXPECT_EQ(Tree(tree), Tree(session_.dir() / "received" / "tree"));
  EXPECT_NE(ReadFile(record_).find(" C 35 "), std::string::npos);
}

// Files the host puts on its clipboard: message 11 starts the clipboard
// helper, whose folder chooser (accepted as it opens, on the Downloaded Files
// folder) names the folder to the viewer, which tells the host (36) and
// receives the files there.
TEST_F(WindowedTransfer, HostClipboardFilesArriveInTheChosenFolder) {
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  const fs::path tree = MakeTree("tree");
  StartWindowed();
  if (HasFatalFailure()) return;
  // The chooser opens on the Downloaded Files folder of an earlier transfer.
  fs::create_directories(Downloads());
  ASSERT_EQ(Command("clipboard-files " + tree.string()), "ok");
  // Return on the chooser as soon as it takes keys: pressed again every
  // 100 ms until the chooser has gone (at most 20 s).
  const std::string accept =
      "DISPLAY=" + xvfb_->display() +
      " sh -c 'timeout 20 xdotool search --sync --name \"Receive files into\" >/dev/null || exit 1;"
      " for i in $(seq 200); do"
      "   xdotool search --name \"Receive files into\" >/dev/null || exit 0;"
      "   xdotool key Return; sleep 0.1;"
      " done; exit 1'";
  ASSERT_EQ(std::system(accept.c_str()), 0) << "the folder chooser did not open or close\n"
                                            << session_.ViewerOutput();
  EXPECT_EQ(NextReport(), "hostsim: transfer sent files=4 bytes=" + std::to_string(kTreeBytes))
      << session_.ViewerOutput();
  EXPECT_NE(ReadFile(record_).find(" C 36 "), std::string::npos)
      << WithoutRequests(record_) << session_.HostOutput();
  EXPECT_EQ(Tree(tree), Tree(Downloads() / "tree"));
}

}  // namespace
}  // namespace zarvik
