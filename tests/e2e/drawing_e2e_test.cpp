// Drawing with the mouse in the windowed ZarvikViewer program: xdotool drags
// on the view of a session with hostsim; each shape arrives as its message-17
// bytes in hostsim's record log, hostsim draws it, and the viewer's window
// shows it in the pen's colour.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "suite_display.h"
#include "zarvik/testing/viewer_session.h"
#include "zarvik/testing/xvfb.h"

namespace zarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReadFile;

// Polls until done() holds or the time is up.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Message 17 as the record log writes it: lower-case hex.
std::string Hex17(int kind, int top, int bottom, int left, int right, int value16 = 0,
                  uint32_t value32 = 0) {
  char text[40];
  auto le16 = [](int v) { return unsigned((v & 0xFF) << 8 | ((v >> 8) & 0xFF)); };
  std::snprintf(text, sizeof text, "11%02x%04x%04x%04x%04x%04x%02x%02x%02x%02x", kind, le16(top),
                le16(bottom), le16(left), le16(right), le16(value16), value32 & 0xFF,
                (value32 >> 8) & 0xFF, (value32 >> 16) & 0xFF, value32 >> 24);
  return text;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// A screenshot of the whole X screen, as 8-bit RGB.
struct Screenshot {
  int width = 0, height = 0;
  std::string pixels;
  Rgb at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {-255, -255, -255};
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
    return {uint8_t(pixels[i]), uint8_t(pixels[i + 1]), uint8_t(pixels[i + 2])};
  }
};

// Within a few steps per component: the viewer's 16-bit pixels round.
bool Near(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) <= 12 && std::abs(a.g - b.g) <= 12 && std::abs(a.b - b.b) <= 12;
}

class DrawingE2E : public testing::WithSuiteDisplay<::testing::Test> {
 protected:
  void SetUp() override {
    if (!xvfb_->problem().empty()) GTEST_SKIP() << xvfb_->problem();
    for (const char* tool : {"xdotool", "import"})
      if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << tool << " is not installed";
    display_ = "DISPLAY=" + xvfb_->display() + " ";
    ASSERT_TRUE(session_.StartReadyHost(
        {"--listen", "0", "--scheme", "1", "--name", "DRAW-DESK", "--size", "320x240", "--encoding",
         "raw", "--record-log", Log().string(), "--control", "-"},
        true));
    ASSERT_TRUE(session_.StartRelayToHost());
    session_.StartViewer({.session = "DRAW-SESSION",
                          .permissions = "1072",
                          .display = testing::ViewerDisplay::kX11,
                          .x11Display = xvfb_->display()});
    ASSERT_TRUE(Eventually(
        [&] {
          window_ =
              testing::CommandOutput(display_ + "xdotool search --name '^DRAW-DESK' 2>/dev/null");
          return !window_.empty();
        },
        60s))
        << session_.ViewerOutput();
    window_ = window_.substr(0, window_.find('\n'));
  }

  fs::path Log() const { return session_.dir() / "record.log"; }

  void Command(int id) {
    const std::string c = std::string(ZARVIK_MSG_PROGRAM) + " --window " + window_ +
                          " post 0x111 " + std::to_string(id);
    ASSERT_EQ(std::system((display_ + c).c_str()), 0) << c;
  }

  // The message-17 lines of the record log, as hex.
  std::vector<std::string> Drawings() {
    std::vector<std::string> out;
    std::istringstream in(ReadFile(Log()));
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find(" C 17 ");
      if (at != std::string::npos) out.push_back(line.substr(at + 6));
    }
    return out;
  }
  // Waits until n more drawing messages than `before` were recorded; the new ones.
  std::vector<std::string> NewDrawings(size_t before, size_t n) {
    std::vector<std::string> all;
    Eventually([&] {
      all = Drawings();
      return all.size() >= before + n;
    });
    if (all.size() < before) return {};
    return std::vector<std::string>(all.begin() + long(before), all.end());
  }

  // A left-button drag through view points; a short pause after each move
  // keeps the window system from folding moves together.
  void Drag(const std::vector<std::pair<int, int>>& points) {
    std::string c = display_ + "xdotool";
    auto at = [&](const std::pair<int, int>& p) {
      return " mousemove " + std::to_string(originX_ + p.first) + " " +
             std::to_string(originY_ + p.second) + " sleep 0.1";
    };
    c += at(points.front()) + " mousedown 1 sleep 0.1";
    for (size_t i = 1; i < points.size(); ++i) c += at(points[i]);
    c += " mouseup 1";
    ASSERT_EQ(std::system(c.c_str()), 0) << c;
  }

  Screenshot Shoot() {
    const fs::path file = session_.dir() / "screen.ppm";
    Screenshot s;
    if (std::system(
            (display_ + "import -window root -depth 8 'ppm:" + file.string() + "'").c_str()) != 0)
      return s;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int max = 0;
    in >> magic >> s.width >> s.height >> max;
    in.get();
    if (magic != "P6" || max != 255) return {};
    s.pixels.resize(size_t(s.width) * size_t(s.height) * 3);
    in.read(s.pixels.data(), std::streamsize(s.pixels.size()));
    return s;
  }

  std::string HostPixel(int x, int y) {
    return session_.HostAnswer("pixel " + std::to_string(x) + " " + std::to_string(y));
  }

  testing::ViewerSession session_;
  std::string display_;
  std::string window_;
  int originX_ = 0, originY_ = 0;  // the view's origin on the screen
};

TEST_F(DrawingE2E, EachToolArrivesAsItsMessagesAndShowsInThePenColour) {
  Command(1638);
  ASSERT_EQ(NewDrawings(0, 1), std::vector<std::string>{Hex17(12, 0, 0, 0, 0)});

  // Where the view is: a freehand stroke from the window's middle tells,
  // its first point arriving in remote coordinates (1:1, not scrolled).
  const std::string geometry = testing::CommandOutput(
      display_ + "xdotool getwindowgeometry --shell " + window_ + " 2>/dev/null");
  int wx = 0, wy = 0, ww = 0, wh = 0;
  std::istringstream g(geometry);
  for (std::string line; std::getline(g, line);) {
    std::sscanf(line.c_str(), "X=%d", &wx);
    std::sscanf(line.c_str(), "Y=%d", &wy);
    std::sscanf(line.c_str(), "WIDTH=%d", &ww);
    std::sscanf(line.c_str(), "HEIGHT=%d", &wh);
  }
  ASSERT_GT(ww, 0) << geometry;
  Drag({{wx + ww / 2, wy + wh - 40}, {wx + ww / 2 + 5, wy + wh - 35}});
  std::vector<std::string> probe = NewDrawings(1, 2);
  ASSERT_EQ(probe.size(), 2u);
  ASSERT_EQ(probe[0].substr(0, 4), "1101");
  auto le16 = [](const std::string& hex, size_t at) {
    return std::stoi(hex.substr(at + 2, 2) + hex.substr(at, 2), nullptr, 16);
  };
  originX_ = wx + ww / 2 + 5 - le16(probe[0], 12);  // left
  originY_ = wy + wh - 35 - le16(probe[0], 4);      // top

  const struct {
    const char* name;
    int tool, colour, width;
    std::vector<std::pair<int, int>> drag;
    std::vector<std::string> sent;  // after the colour and the width
    std::pair<int, int> on;         // a view point on the shape
    Rgb pen;
  } cases[] = {
      {"line",
       1642,
       1672,
       1679,
       {{100, 100}, {75, 125}, {50, 150}},
       {Hex17(4, 100, 150, 50, 100)},
       {75, 125},
       {255, 0, 0}},
      {"rectangle",
       1644,
       1675,
       1680,
       {{250, 200}, {210, 170}, {180, 140}},
       {Hex17(6, 140, 200, 180, 250)},
       {180, 170},
       {0, 0, 255}},
      {"ellipse",
       1643,
       1674,
       1679,
       {{20, 20}, {60, 50}, {100, 80}},
       {Hex17(5, 20, 80, 20, 100)},
       {20, 50},
       {0, 255, 0}},
      {"freehand",
       1641,
       1677,
       1678,
       {{200, 40}, {230, 40}, {260, 40}},
       {Hex17(1, 40, 0, 230, 0), Hex17(1, 40, 0, 260, 0), Hex17(2, 40, 40, 200, 260)},
       {245, 40},
       {255, 0, 255}},
  };
  const uint32_t kColorrefs[] = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FFFF,
                                 0x00FF00, 0xFF0000, 0x800000, 0xFF00FF};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Drawings().size();
    Command(c.tool);
    Command(c.colour);
    Command(c.width);
    const int pixels = c.width == 1678 ? 2 : c.width == 1679 ? 4 : 8;
    // The width's message tells that the commands before it have run.
    std::vector<std::string> pen = NewDrawings(before, 2);
    ASSERT_EQ(pen, (std::vector<std::string>{Hex17(10, 0, 0, 0, 0, 0, kColorrefs[c.colour - 1670]),
                                             Hex17(9, 0, 0, 0, 0, pixels)}));
    Drag(c.drag);
    std::vector<std::string> shape = NewDrawings(before + 2, c.sent.size());
    EXPECT_EQ(shape, c.sent);

    // The host drew it, and the viewer shows it after the host's update.
    char want[16];
    std::snprintf(want, sizeof want, "ok %02x%02x%02x", c.pen.r, c.pen.g, c.pen.b);
    EXPECT_TRUE(Eventually([&] { return HostPixel(c.on.first, c.on.second) == want; }))
        << HostPixel(c.on.first, c.on.second);
    Rgb seen;
    EXPECT_TRUE(Eventually([&] {
      seen = Shoot().at(originX_ + c.on.first, originY_ + c.on.second);
      return Near(seen, c.pen);
    })) << seen.r
        << "," << seen.g << "," << seen.b;
  }
  // Drawing off: the host takes its drawings away and the view follows.
  const size_t before = Drawings().size();
  Command(1638);
  EXPECT_EQ(NewDrawings(before, 2),
            (std::vector<std::string>{Hex17(11, 0, 0, 0, 0), Hex17(12, 0, 0, 0, 0)}));
  EXPECT_TRUE(Eventually([&] {
    const Rgb seen = Shoot().at(originX_ + 180, originY_ + 170);
    return !Near(seen, {0, 0, 255});
  }));
}

}  // namespace
}  // namespace zarvik
