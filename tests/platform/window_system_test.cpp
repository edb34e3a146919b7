#include "zarvik/platform/window_system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zarvik::platform {
namespace {

TEST(WindowSystemTest, AnXDisplayWinsOverWaylandUnlessTheUserChose) {
  const struct {
    const char* chosen;
    const char* x11;
    const char* wayland;
    const char* fallback;
    const char* expected;
  } cases[] = {
      // Xwayland beside the compositor: every program on the one X server.
      {nullptr, ":0", "wayland-0", "offscreen", "xcb;offscreen"},
      {nullptr, ":0", "wayland-0", nullptr, "xcb"},
      {"", ":0", "wayland-0", nullptr, "xcb"},
      // An X desktop.
      {nullptr, ":1", nullptr, "offscreen", "xcb;offscreen"},
      {nullptr, ":1", "", nullptr, "xcb"},
      // Wayland alone: its own platform, the fallback after it.
      {nullptr, nullptr, "wayland-0", "offscreen", "wayland;offscreen"},
      {nullptr, "", "wayland-0", nullptr, "wayland"},
      // No display: the program decides what that means.
      {nullptr, nullptr, nullptr, "offscreen", ""},
      {"", "", "", nullptr, ""},
      // The user's choice stands, whatever the displays.
      {"wayland", ":0", "wayland-0", "offscreen", ""},
      {"xcb", nullptr, "wayland-0", nullptr, ""},
      {"offscreen", nullptr, nullptr, "offscreen", ""},
  };
  auto shown = [](const char* v) {
    return v ? "\"" + std::string(v) + "\"" : std::string("unset");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("QT_QPA_PLATFORM " + shown(c.chosen) + ", DISPLAY " + shown(c.x11) +
                 ", WAYLAND_DISPLAY " + shown(c.wayland) + ", fallback " + shown(c.fallback));
    EXPECT_EQ(QtPlatformToSet(c.chosen, c.x11, c.wayland, c.fallback), c.expected);
  }
}

// The environment a program's Qt application then reads.
class WindowSystemEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < 3; ++i) {
      const char* v = std::getenv(kNames[i]);
      saved_[i] = v ? std::optional<std::string>(v) : std::nullopt;
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < 3; ++i) Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  static void Set(const char* name, const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  static std::string Platform() {
    const char* v = std::getenv("QT_QPA_PLATFORM");
    return v ? v : "(unset)";
  }
  static constexpr const char* kNames[3] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
  std::optional<std::string> saved_[3];
};

TEST_F(WindowSystemEnvTest, SetsThePlatformOnlyWhereTheUserDidNot) {
  Set("DISPLAY", ":7");
  Set("WAYLAND_DISPLAY", "wayland-1");
  Set("QT_QPA_PLATFORM", nullptr);
  UseTheDesktopsWindowSystem("offscreen");
  EXPECT_EQ(Platform(), "xcb;offscreen");

  Set("QT_QPA_PLATFORM", "wayland");
  UseTheDesktopsWindowSystem();
  EXPECT_EQ(Platform(), "wayland");

  Set("DISPLAY", nullptr);
  Set("QT_QPA_PLATFORM", nullptr);
  UseTheDesktopsWindowSystem();
  EXPECT_EQ(Platform(), "wayland");

  Set("WAYLAND_DISPLAY", nullptr);
  Set("QT_QPA_PLATFORM", nullptr);
  UseTheDesktopsWindowSystem();
  EXPECT_EQ(Platform(), "(unset)");
}

}  // namespace
}  // namespace zarvik::platform
