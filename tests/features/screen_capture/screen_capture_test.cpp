// Screen capture against loopback host streams: the session's picture goes
// to the windows to be written, named by the time, and the folder is opened
// whether or not it was written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "features/support/feature_session.h"
#include "screen_capture/capture_name.h"
#include "screen_capture/fake_screen_capture_windows.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik::features {
namespace {

using zarvik::testing::WaitUntil;

// The desktop's file manager stands in as a script that notes what it was
// asked to open.
class ScreenCaptureTest : public testing::FeatureSessionTest {
 protected:
  ScreenCaptureTest() {
    Use<ScreenCaptureWindows>(windows_);
    std::filesystem::create_directories(bin_);
    std::ofstream(bin_ / "xdg-open")
        << "#!/bin/sh\necho \"$1\" >> \"" << opened_.string() << "\"\n";
    std::filesystem::permissions(bin_ / "xdg-open", std::filesystem::perms::owner_all);
  }
  std::vector<std::string> Opened() {
    std::vector<std::string> lines;
    std::ifstream in(opened_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::shared_ptr<FakeScreenCaptureWindows> windows_ = std::make_shared<FakeScreenCaptureWindows>();
  std::filesystem::path bin_ = dir / "bin";
  std::filesystem::path opened_ = bin_ / "opened";
  zarvik::testing::ScopedEnv path_{"PATH", bin_.string() + ":/usr/bin:/bin"};
};

TEST_F(ScreenCaptureTest, CaptureIsTheWholePictureAsAPngAndTheFolderOpensEvenWhenNotWritten) {
  Start(8, 16, 8);
  {
    fb::Framebuffer& framebuffer = session->framebuffer();
    std::lock_guard<std::mutex> lock(framebuffer.mutex());
    for (int y = 0; y < framebuffer.height(); ++y)
      for (int x = 0; x < framebuffer.width(); ++x)
        framebuffer.row(y)[x] = 0xFF000000u | uint32_t(y << 16 | x << 8 | (x ^ y));
  }
  const std::vector<uint32_t> picture = session->framebuffer().Snapshot();
  const std::filesystem::path folder = dir / "Screen Capture";

  const bool written[] = {true, false};
  for (size_t i = 0; i < std::size(written); ++i) {
    SCOPED_TRACE(written[i]);
    windows_->written = written[i];
    ASSERT_TRUE(Run(cmd::kScreenCapture));
    ASSERT_EQ(windows_->saved.size(), i + 1);
    const FakeScreenCaptureWindows::Saved& saved = windows_->saved.back();
    EXPECT_EQ(saved.w, 16);
    EXPECT_EQ(saved.h, 8);
    EXPECT_EQ(saved.pixels, picture);
    EXPECT_EQ(saved.type, 2);  // PNG
    EXPECT_EQ(saved.quality, 50);
    const std::filesystem::path file(saved.path);
    EXPECT_EQ(file.parent_path(), folder);
    const std::string name = file.filename().string();
    EXPECT_EQ(name.rfind("img_", 0), 0u) << name;
    // img_YYYYMMDD_HHMMSS.png, or _2.png when the first capture is of the same second.
    EXPECT_TRUE(name.size() == std::string("img_20261214_090507.png").size() ||
                name.substr(name.size() - 6) == "_2.png")
        << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".png") << name;
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    ASSERT_TRUE(WaitUntil([&] { return Opened().size() == i + 1; }));
    EXPECT_EQ(Opened().back(), folder.string());
  }
  // The one that was not written says so; the written one said nothing.
  EXPECT_EQ(shell.notices(),
            std::vector<std::string>{"The screen capture could not be saved in \"" +
                                     folder.string() + "\"."});
  EXPECT_NE(windows_->saved[0].path, windows_->saved[1].path);
}

// Two captures of one second keep both: the later one is numbered.
TEST(CaptureName, ATakenNameGetsTheNextNumber) {
  zarvik::testing::ScratchDir folder;
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 14;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  const std::string base = folder.str() + "/img_20261214_090507";
  EXPECT_EQ(FreeCapturePath(folder.str(), t), base + ".png");
  std::ofstream(base + ".png") << "1";
  EXPECT_EQ(FreeCapturePath(folder.str(), t), base + "_2.png");
  std::ofstream(base + "_2.png") << "2";
  std::filesystem::create_symlink("nowhere", base + "_3.png");  // a dangling link is taken too
  EXPECT_EQ(FreeCapturePath(folder.str(), t), base + "_4.png");
  for (int n = 4; n <= 999; ++n) std::ofstream(base + "_" + std::to_string(n) + ".png") << "n";
  EXPECT_EQ(FreeCapturePath(folder.str(), t), std::nullopt);
}

}  // namespace
}  // namespace zarvik::features
