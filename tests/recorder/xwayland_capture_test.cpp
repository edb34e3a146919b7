// Grabs on Xwayland beside a Wayland compositor (weston's headless desktop):
// the root there holds no picture of the windows, so a grab of a window's
// area must give the window's own pixels.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "zarvik/recorder/screen_capture.h"
#include "zarvik/testing/weston.h"

namespace zarvik::recorder {
namespace {

TEST(XwaylandCapture, AWindowsAreaGivesTheWindowsPixels) {
  testing::Weston weston;
  if (weston.missingPackage()) GTEST_SKIP() << weston.problem();
  ASSERT_EQ(weston.problem(), "");
  xcb_connection_t* c = xcb_connect(weston.x11Display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(c, &xcb_disconnect);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  ASSERT_EQ(screen->root_depth, 24);

  constexpr int kWidth = 64, kHeight = 48;
  const uint32_t window = xcb_generate_id(c);
  const uint32_t values[] = {0x000000, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 30, 20, kWidth, kHeight, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, window);
  // Each pixel its own colour, so a picture shifted or of another place
  // differs too.
  std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      pixels[size_t(y) * kWidth + x] = 0x200000 + y * 0x400 + x * 4 + 1;
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, 0, nullptr);
  xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, kWidth, kHeight, 0, 0, 0, 24,
                uint32_t(pixels.size() * 4), reinterpret_cast<const uint8_t*>(pixels.data()));
  // Once the server has answered, it has drawn everything sent before.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  std::string why;
  auto capture = ScreenCapture::Open(weston.x11Display(), &why);
  ASSERT_TRUE(capture) << why;
  const auto area = capture->Locate(window);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->width, kWidth);
  EXPECT_EQ(area->height, kHeight);
  // Twice: the second grab of the same area must be whole and true as well.
  for (int grab = 0; grab < 2; ++grab) {
    SCOPED_TRACE(grab);
    auto picture = capture->Grab(*area);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, kWidth);
    ASSERT_EQ(picture->height, kHeight);
    int wrong = 0, firstWrong = -1;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        uint32_t got;
        std::memcpy(&got, picture->pixels + size_t(y) * picture->stride + size_t(x) * 4, 4);
        if ((got & 0xFFFFFF) != pixels[size_t(y) * kWidth + x]) {
          if (firstWrong < 0) firstWrong = y * kWidth + x;
          ++wrong;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "first wrong pixel at " << firstWrong % kWidth << ","
                        << firstWrong / kWidth;
  }
  // A part of the window grabs that part.
  auto part = capture->Grab({area->x + 10, area->y + 5, 8, 4});
  ASSERT_TRUE(part);
  uint32_t corner;
  std::memcpy(&corner, part->pixels, 4);
  EXPECT_EQ(corner & 0xFFFFFF, pixels[5 * kWidth + 10]);
}

}  // namespace
}  // namespace zarvik::recorder
