/*
 * Checks the pixel buffer's drawing calls and the byte streams' reading calls against exact
 * contents. The buffer tests start from a numbered pattern, so after a clipped or overlapping copy
 * a pixel's value tells where it came from. A second thread probes the buffer's mutex, during a
 * DrawBatch and after an exception has unwound one. The stream test reads the same 100 bytes from
 * memory, where blocks come in place, and then through a stream that deals in small pieces, so
 * blocks are gathered in the caller's scratch buffer.
 */
#include "zarvik/framebuffer/framebuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "zarvik/framebuffer/in_stream.h"

namespace zarvik::fb {
namespace {

// A 6 x 4 framebuffer whose pixel at (x, y) is 10 * y + x.
class FramebufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fb.CreateLocalFramebuffer(6, 4);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) fb.row(y)[x] = uint32_t(10 * y + x);
    }
  }
  Framebuffer fb;
};

TEST_F(FramebufferTest, CreateGivesLightGreyAndDropsOldContent) {
  fb.CreateLocalFramebuffer(3, 2);
  EXPECT_EQ(fb.width(), 3);
  EXPECT_EQ(fb.height(), 2);
  EXPECT_EQ(fb.Snapshot(), std::vector<uint32_t>(6, 0xFFCCCCCC));
}

TEST_F(FramebufferTest, RefusesASizeBeyondTheLimitAndKeepsTheOldOne) {
  EXPECT_THROW(fb.CreateLocalFramebuffer(65535, 65535), DecodeError);
  // The refusal must come before the old pixels are given up: the size and the last pixel, 10 * 3
  // + 5 = 35, are still there.
  EXPECT_EQ(fb.width(), 6);
  EXPECT_EQ(fb.pixel(5, 3), 35u);
}

TEST_F(FramebufferTest, FillIsClippedAtEveryEdge) {
  fb.FillSolid(-2, -3, 4, 5, 7);     // covers (0..1, 0..1)
  fb.FillSolid(5, 3, 100, 100, 9);   // covers (5, 3)
  fb.FillSolid(6, 0, 5, 5, 1);       // wholly outside
  fb.FillSolid(-70000, 0, 3, 3, 1);  // far outside
  fb.FillSolid(1, 1, 0, 3, 1);       // empty
  std::vector<uint32_t> want = {7,  7,  2,  3,  4,  5,  7,  7,  12, 13, 14, 15,
                                20, 21, 22, 23, 24, 25, 30, 31, 32, 33, 34, 9};
  EXPECT_EQ(fb.Snapshot(), want);
}

struct CopyCase {
  const char* name;
  int sx, sy, x, y, w, h;
  std::vector<uint32_t> want;
};

class CopyRectTest : public FramebufferTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyRectTest, BehavesAsOneBlit) {
  const CopyCase& c = GetParam();
  // Traced for sourceOutside: source columns -2 and -1 do not exist, so only column 0 is copied,
  // to x = 2 + 2 = 4, and its values 0 and 10 appear at (4, 2) and (4, 3). In downRight a plain
  // top-down copy would overwrite row 1 before reading it, and row 2 would receive 10, 0, 1
  // instead of 10, 11, 12.
  fb.CopyRect(c.sx, c.sy, c.x, c.y, c.w, c.h);
  EXPECT_EQ(fb.Snapshot(), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyRectTest,
    ::testing::Values(
        // Overlapping, moving down and right: the source as it was.
        CopyCase{"downRight", 0, 0, 1, 1, 3, 2, {0,  1,  2,  3,  4,  5,  10, 0,  1,  2,  14, 15,
                                                 20, 10, 11, 12, 24, 25, 30, 31, 32, 33, 34, 35}},
        // Overlapping, moving up and left.
        CopyCase{"upLeft", 2, 2, 1, 1, 4, 2, {0,  1,  2,  3,  4,  5,  10, 22, 23, 24, 25, 15,
                                              20, 32, 33, 34, 35, 25, 30, 31, 32, 33, 34, 35}},
        // Source partly left of the framebuffer: only the part inside is copied.
        CopyCase{
            "sourceOutside", -2, 0, 2, 2, 3, 2, {0,  1,  2,  3,  4, 5,  10, 11, 12, 13, 14, 15,
                                                 20, 21, 22, 23, 0, 25, 30, 31, 32, 33, 10, 35}},
        // Destination reaching beyond the right edge is clipped.
        CopyCase{"destOutside", 0, 0, 4, 3, 5, 5, {0,  1,  2,  3,  4,  5,  10, 11, 12, 13, 14, 15,
                                                   20, 21, 22, 23, 24, 25, 30, 31, 32, 33, 0,  1}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(FramebufferTest, PutPixelsClipsWithTheSourceOffset) {
  const uint32_t src[6] = {100, 101, 102, 110, 111, 112};
  // Source rows lie 3 pixels apart. Starting at x = -1 drops the first pixel of each, so src[1] =
  // 101 lands at (0, 2) and src[3 + 1] = 111 at (0, 3).
  fb.PutPixels(-1, 2, 3, 2, src, 3);
  EXPECT_EQ(fb.pixel(0, 2), 101u);
  EXPECT_EQ(fb.pixel(1, 2), 102u);
  EXPECT_EQ(fb.pixel(0, 3), 111u);
  EXPECT_EQ(fb.pixel(2, 2), 22u);
}

TEST_F(FramebufferTest, DrawBatchHoldsTheLockUntilItEnds) {
  {
    DrawBatch batch(fb);
    // The probe needs its own thread: try_lock by the thread already holding a mutex is undefined
    // for a plain one and succeeds for a recursive one.
    std::thread other([&] { EXPECT_FALSE(fb.mutex().try_lock()); });
    other.join();
  }
  try {
    DrawBatch batch(fb);
    throw DecodeError("stream failed");
  } catch (const DecodeError&) {
  }
  std::thread other([&] {
    bool got = fb.mutex().try_lock();
    EXPECT_TRUE(got);
    if (got) fb.mutex().unlock();
  });
  other.join();
}

// A stream that can only copy, handing out at most `piece` bytes per read as
// a socket would.
class CopyingStream : public InStream {
 public:
  CopyingStream(const std::vector<uint8_t>& bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  void ReadExact(void* buffer, size_t n) override {
    // pos_ never passes the size, so this unsigned subtraction cannot wrap, whereas pos_ + n could
    // overflow for a huge n.
    if (n > bytes_.size() - pos_) throw DecodeError("ReadExact: Socket error while reading.");
    std::copy_n(bytes_.begin() + long(pos_), n, static_cast<uint8_t*>(buffer));
    pos_ += n;
  }
  size_t ReadView(const uint8_t** data, size_t max) override {
    return InStream::ReadView(data, std::min(max, piece_));
  }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t piece_;
  size_t pos_ = 0;
};

TEST(InStreamTest, BlocksComeInPlaceWhenHeldWholeElseGathered) {
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  uint8_t scratch[100] = {};

  MemoryInStream memory(bytes);
  const uint8_t* block = memory.ReadBlock(40, scratch);
  EXPECT_EQ(block, bytes.data());  // no copy
  const uint8_t* view = nullptr;
  EXPECT_EQ(memory.ReadView(&view, 1000), 60u);  // never past the end
  EXPECT_EQ(view, bytes.data() + 40);
  EXPECT_THROW(memory.ReadView(&view, 1), DecodeError);

  CopyingStream pieces(bytes, 7);
  // The position is 7 after this view, 37 after the block and 97 after the skip, so the next three
  // bytes are 97 to 99 and one more is past the end.
  EXPECT_EQ(pieces.ReadView(&view, 50), 7u);
  block = pieces.ReadBlock(30, scratch);
  EXPECT_EQ(block, scratch);
  EXPECT_TRUE(std::equal(block, block + 30, bytes.begin() + 7));
  pieces.Skip(60);
  EXPECT_EQ(pieces.ReadBlock(3, scratch)[0], 97);
  EXPECT_THROW(pieces.ReadBlock(1, scratch), DecodeError);
}

}  // namespace
}  // namespace zarvik::fb
