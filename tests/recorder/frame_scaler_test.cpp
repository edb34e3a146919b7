// A frame brought up to date from only the changed parts of a picture is
// the frame the whole picture gives, and a frame that no longer holds the
// previous picture in the same place is drawn whole.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zarvik/recorder/video_file.h"

namespace zarvik::recorder {
namespace {

struct TestPicture {
  int width, height;
  std::vector<uint8_t> bytes;
  TestPicture(int w, int h, std::mt19937& random) : width(w), height(h), bytes(size_t(w) * h * 4) {
    for (auto& b : bytes) b = uint8_t(random());
  }
  Picture View(bool whole, std::vector<WindowArea> changed = {}) const {
    return Picture{bytes.data(), width * 4, width, height, whole, std::move(changed)};
  }
};

// The three planes' visible bytes, row after row.
std::vector<uint8_t> FrameBytes(const AVFrame* frame) {
  std::vector<uint8_t> bytes;
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane ? frame->width / 2 : frame->width;
    const int h = plane ? frame->height / 2 : frame->height;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
      bytes.insert(bytes.end(), row, row + w);
    }
  }
  return bytes;
}

TEST(FrameScaler, ChangedPartsGiveTheFrameOfTheWholePicture) {
  enum class Before { SamePlace, Cleared, Scaled };
  struct Case {
    std::string name;
    int windowWidth, windowHeight;  // into a 320x240 frame
    std::vector<WindowArea> changes;
    Before before;
  };
  const Case cases[] = {
      {"one piece at odd corners", 320, 240, {{7, 9, 31, 17}}, Before::SamePlace},
      {"pieces at the edges",
       320,
       240,
       {{0, 0, 5, 3}, {315, 237, 5, 3}, {0, 100, 320, 1}},
       Before::SamePlace},
      {"nothing changed", 320, 240, {}, Before::SamePlace},
      // Placed 20 rows down, with black bars above and below.
      {"window with bars", 320, 200, {{11, 13, 50, 50}, {301, 191, 19, 9}}, Before::SamePlace},
      {"frame cleared since", 320, 240, {{7, 9, 31, 17}}, Before::Cleared},
      {"last picture scaled", 320, 240, {{7, 9, 31, 17}}, Before::Scaled},
  };
  std::mt19937 random(4242);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPicture picture(c.windowWidth, c.windowHeight, random);
    FrameScaler incremental(320, 240);
    ASSERT_TRUE(incremental.frame());
    if (c.before == Before::Scaled) {
      const TestPicture small(160, 120, random);
      ASSERT_TRUE(incremental.Draw(small.View(true), 160, 120, 0, 0));
    } else {
      ASSERT_TRUE(incremental.Draw(picture.View(true), c.windowWidth, c.windowHeight, 0, 0));
    }
    if (c.before == Before::Cleared) incremental.Clear();
    for (const WindowArea& r : c.changes)
      for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x)
          for (int i = 0; i < 3; ++i)
            picture.bytes[(size_t(y) * picture.width + x) * 4 + i] ^= 0x5A;
    ASSERT_TRUE(
        incremental.Draw(picture.View(false, c.changes), c.windowWidth, c.windowHeight, 0, 0));

    FrameScaler whole(320, 240);
    ASSERT_TRUE(whole.Draw(picture.View(true), c.windowWidth, c.windowHeight, 0, 0));
    EXPECT_EQ(FrameBytes(incremental.frame()), FrameBytes(whole.frame()));
  }
}

}  // namespace
}  // namespace zarvik::recorder
