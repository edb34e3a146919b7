// The desktop clipboard of the features against a real X server, with xclip
// as the other program on the desktop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "test_display.h"
#include "zarvik/ui/qt_clipboard.h"

namespace zarvik::ui {
namespace {

using testing::SpinUntil;

// Runs a shell command while the GUI thread keeps serving the selection;
// returns what it printed.
std::string RunServed(const std::string& command, const std::string& input = {}) {
  // The command blocks on its pipe, and xclip may be waiting for this very process to hand over
  // the selection. It therefore runs on a second thread while the GUI thread keeps handling
  // events; waiting here directly would stall both.
  std::atomic<bool> done{false};
  std::string output;
  std::thread runner([&] {
    // The pipe goes one way only: with input the command is fed and the returned output stays
    // empty.
    FILE* p = ::popen(command.c_str(), input.empty() ? "r" : "w");
    if (p) {
      if (!input.empty()) {
        std::fwrite(input.data(), 1, input.size(), p);
      } else {
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
      }
      ::pclose(p);
    }
    done = true;
  });
  SpinUntil([&] { return done.load(); });
  // After the join the runner can no longer write to output, so it can be returned.
  runner.join();
  return output;
}

bool HaveXclip() { return std::system("command -v xclip >/dev/null 2>&1") == 0; }

TEST(QtClipboardTest, WatchesReadsAndSetsTheClipboardSelection) {
  ZARVIK_REQUIRE_DISPLAY();
  if (!HaveXclip()) GTEST_SKIP() << "xclip is not installed";
  QtClipboard clipboard;
  std::atomic<int> changes{0};
  clipboard.Watch([&] { ++changes; });
  // Starting the watch reports once by itself, so the counts below begin at 2.
  ASSERT_TRUE(SpinUntil([&] { return changes == 1; })) << "joining tells once";

  RunServed("xclip -selection clipboard", "a\r\nb");
  ASSERT_TRUE(SpinUntil([&] { return changes == 2; }));
  features::ClipboardContent text = clipboard.Read();
  EXPECT_TRUE(text.hasText);
  EXPECT_EQ(text.text, "a\r\nb");
  EXPECT_FALSE(clipboard.OwnedByViewer());

  RunServed("xclip -selection clipboard -t text/uri-list", "file:///tmp/a%20b\r\n");
  ASSERT_TRUE(SpinUntil([&] { return changes == 3; }));
  // The URI comes back as a local path, with %20 decoded and the line end removed.
  features::ClipboardContent files = clipboard.Read();
  EXPECT_TRUE(files.hasFiles);
  EXPECT_EQ(files.files, std::vector<std::string>{"/tmp/a b"});

  clipboard.SetText("x\ny");
  ASSERT_TRUE(SpinUntil([&] { return clipboard.OwnedByViewer(); }));
  EXPECT_EQ(RunServed("xclip -o -selection clipboard"), "x\ny");

  // Ends the watch while changes still exists, since the callback refers to it and it is destroyed
  // before clipboard.
  clipboard.Watch(nullptr);
}

}  // namespace
}  // namespace zarvik::ui
