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
    EXPECT_EQ(name.size(), std::string("img_20261214_090507.png").size()) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".png") << name;
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    ASSERT_TRUE(WaitUntil([&] { return Opened().size() == i + 1; }));
    EXPECT_EQ(Opened().back(), folder.string());
  }
}

}  // namespace
}  // namespace zarvik::features
