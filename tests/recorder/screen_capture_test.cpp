// Grabs of the same area fetch only what was drawn since the last one, and
// the picture they give is always the screen's: checked against GetImage
// of the area after every kind of change.
#include "zarvik/recorder/screen_capture.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zarvik/testing/xvfb.h"

namespace zarvik::recorder {
namespace {

// Draws on the test's X server through a connection of its own.
class Painter {
 public:
  explicit Painter(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  ~Painter() { xcb_disconnect(c_); }

  uint32_t Window(int x, int y, int width, int height) {
    const uint32_t window = xcb_generate_id(c_);
    const uint32_t values[] = {0x406080, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen_->root, int16_t(x), int16_t(y),
                      uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, window);
    if (!gc_) {
      gc_ = xcb_generate_id(c_);
      xcb_create_gc(c_, gc_, window, 0, nullptr);
    }
    Sync();
    return window;
  }
  // Random pixels into a rectangle of the window.
  void Noise(uint32_t window, int x, int y, int width, int height) {
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (auto& p : pixels) p = random_() & 0xFFFFFF;
    xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc_, uint16_t(width), uint16_t(height),
                  int16_t(x), int16_t(y), 0, 24, uint32_t(pixels.size() * 4),
                  reinterpret_cast<const uint8_t*>(pixels.data()));
    Sync();
  }
  void Move(uint32_t window, int x, int y) {
    const uint32_t values[] = {uint32_t(x), uint32_t(y)};
    xcb_configure_window(c_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    Sync();
  }
  // Claims the selection a compositing manager of screen 0 holds.
  void ClaimCompositorSelection(uint32_t window) {
    const char name[] = "_NET_WM_CM_S0";
    auto* atom =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(sizeof name - 1), name), nullptr);
    xcb_set_selection_owner(c_, window, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    Sync();
  }
  void Destroy(uint32_t window) {
    xcb_destroy_window(c_, window);
    Sync();
  }
  // The area's pixels as GetImage gives them, B, G, R of each.
  std::vector<uint8_t> Colours(const WindowArea& area) {
    std::vector<uint8_t> colours;
    auto* image = xcb_get_image_reply(
        c_,
        xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, int16_t(area.x),
                      int16_t(area.y), uint16_t(area.width), uint16_t(area.height), ~0u),
        nullptr);
    if (!image) return colours;
    const uint8_t* p = xcb_get_image_data(image);
    for (int i = 0; i < area.width * area.height; ++i)
      colours.insert(colours.end(), p + 4 * i, p + 4 * i + 3);
    std::free(image);
    return colours;
  }

 private:
  void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_gcontext_t gc_ = 0;
  std::mt19937 random_{99};
};

std::vector<uint8_t> Colours(const Picture& picture) {
  std::vector<uint8_t> colours;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const uint8_t* p = picture.pixels + size_t(y) * picture.stride + 4 * x;
      colours.insert(colours.end(), p, p + 3);
    }
  return colours;
}

// Where two pictures' colours first differ ("" when they are the same).
std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                            int width) {
  if (got.size() != want.size())
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return "pixel " + std::to_string(i / 3 % width) + "," + std::to_string(i / 3 / width);
  return "";
}

// Whether every pixel of `drawn` lies in one of the pieces.
bool Covered(const std::vector<WindowArea>& pieces, const WindowArea& drawn) {
  for (int y = drawn.y; y < drawn.y + drawn.height; ++y)
    for (int x = drawn.x; x < drawn.x + drawn.width; ++x) {
      bool in = false;
      for (const WindowArea& r : pieces)
        in = in || (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);
      if (!in) return false;
    }
  return true;
}

TEST(ScreenCapture, FetchesWhatChangedAndKeepsThePictureTrue) {
  testing::Xvfb xvfb("640x480x24");
  if (!xvfb.problem().empty()) GTEST_SKIP() << xvfb.problem();
  std::string why;
  auto capture = ScreenCapture::Open(xvfb.display(), &why);
  ASSERT_TRUE(capture) << why;
  // Xvfb has both MIT-SHM and DAMAGE.
  ASSERT_TRUE(capture->tracksChanges());
  Painter painter(xvfb.display());
  const uint32_t window = painter.Window(40, 30, 300, 200);
  painter.Noise(window, 0, 0, 300, 200);

  struct Step {
    std::string name;
    std::function<void()> draw;
    bool whole;                     // the grab brings the whole picture
    std::vector<WindowArea> drawn;  // in the window's coordinates: must be among the pieces
  };
  uint32_t other = 0;
  std::vector<WindowArea> many;
  for (int i = 0; i < 40; ++i) many.push_back({100 + 3 * i, 50 + i % 5 * 4, 2, 2});
  const Step steps[] = {
      {"first grab", [] {}, true, {}},
      {"nothing drawn", [] {}, false, {}},
      {"one small piece", [&] { painter.Noise(window, 7, 9, 31, 17); }, false, {{7, 9, 31, 17}}},
      {"two pieces and a full-width band",
       [&] {
         painter.Noise(window, 0, 0, 3, 3);
         painter.Noise(window, 250, 150, 50, 50);
         painter.Noise(window, 0, 100, 300, 20);
       },
       false,
       {{0, 0, 3, 3}, {250, 150, 50, 50}, {0, 100, 300, 20}}},
      // More than are worth a request each: fetched as their bounding box.
      {"many pieces",
       [&] {
         for (const WindowArea& r : many) painter.Noise(window, r.x, r.y, r.width, r.height);
       },
       false, many},
      // Another window over a corner, then gone: what shows there changes twice.
      {"window over a corner",
       [&] { other = painter.Window(300, 200, 100, 100); },
       false,
       {{260, 170, 40, 30}}},
      {"that window gone", [&] { painter.Destroy(other); }, false, {{260, 170, 40, 30}}},
      {"drawn outside the area", [&] { other = painter.Window(500, 400, 50, 50); }, false, {}},
      {"most of it redrawn", [&] { painter.Noise(window, 0, 0, 300, 180); }, true, {}},
      {"moved", [&] { painter.Move(window, 50, 60); }, true, {}},
      {"after the move",
       [&] { painter.Noise(window, 100, 100, 10, 10); },
       false,
       {{100, 100, 10, 10}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.draw();
    const auto area = capture->Locate(window);
    ASSERT_TRUE(area);
    const auto picture = capture->Grab(*area);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->whole, step.whole);
    for (const WindowArea& d : step.drawn) EXPECT_TRUE(Covered(picture->changed, d));
    if (step.name == "nothing drawn" || step.name == "drawn outside the area") {
      EXPECT_TRUE(picture->changed.empty());
    }
    for (const WindowArea& r : picture->changed) {
      EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 &&
                  r.x + r.width <= area->width && r.y + r.height <= area->height);
    }
    EXPECT_EQ(FirstDifference(Colours(*picture), painter.Colours(*area), area->width), "");
  }
}

// With a compositing manager on the screen, changes are not tracked: every
// grab is whole.
TEST(ScreenCapture, GrabsWholeAreasUnderACompositingManager) {
  testing::Xvfb xvfb("320x240x24");
  if (!xvfb.problem().empty()) GTEST_SKIP() << xvfb.problem();
  Painter painter(xvfb.display());
  const uint32_t window = painter.Window(10, 10, 100, 80);
  painter.ClaimCompositorSelection(window);
  std::string why;
  auto capture = ScreenCapture::Open(xvfb.display(), &why);
  ASSERT_TRUE(capture) << why;
  EXPECT_TRUE(capture->usesSharedMemory());
  EXPECT_FALSE(capture->tracksChanges());
  auto area = capture->Locate(window);
  ASSERT_TRUE(area);
  for (int i = 0; i < 2; ++i) {
    painter.Noise(window, 5, 5, 10, 10);
    auto picture = capture->Grab(*area);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture->whole);
  }
}

}  // namespace
}  // namespace zarvik::recorder
