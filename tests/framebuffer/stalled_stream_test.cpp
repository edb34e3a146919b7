// A host that stops sending in the middle of a rectangle must not freeze the
// window: while the decoder waits for the rest, the bitmap lock is free for
// painting, scrolling and closing.  Once the bytes come, the rectangle comes
// out exactly as if they had all been there at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "zarvik/encoders/encoder.h"
#include "zarvik/encoders/test_images.h"
#include "zarvik/framebuffer/encodings.h"
#include "zarvik/framebuffer/framebuffer.h"
#include "zarvik/framebuffer/in_stream.h"
#include "zarvik/framebuffer/rectangle_decoder.h"

namespace zarvik::fb {
namespace {

using Bytes = std::vector<uint8_t>;

// Hands out the bytes up to `stallAt`, then waits, as a stalled socket
// read does, until Release().
class StallingStream : public InStream {
 public:
  StallingStream(const Bytes& bytes, size_t stallAt) : bytes_(bytes), stallAt_(stallAt) {}

  void ReadExact(void* buffer, size_t n) override {
    auto* out = static_cast<uint8_t*>(buffer);
    if (pos_ < stallAt_ && pos_ + n > stallAt_) {
      size_t first = stallAt_ - pos_;
      Copy(out, first);
      out += first;
      n -= first;
      std::unique_lock<std::mutex> lock(mutex_);
      stalled_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    Copy(out, n);
  }

  // Waits until the reader is stalled or `finished` says it never will be.
  // The bound only keeps a broken decoder from hanging the test run.
  bool WaitStalled(const bool& finished) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return stalled_ || finished; });
    return stalled_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // The decoding thread reports its end through the same condition.
  void Finished(bool& finished) {
    std::lock_guard<std::mutex> lock(mutex_);
    finished = true;
    changed_.notify_all();
  }
  size_t remaining() const { return bytes_.size() - pos_; }

 private:
  void Copy(uint8_t* out, size_t n) {
    if (n > bytes_.size() - pos_) throw DecodeError("ReadExact: Socket error while reading.");
    if (n) std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
  }

  const Bytes& bytes_;
  const size_t stallAt_;
  size_t pos_ = 0;  // the decoding thread's
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stalled_ = false;
  bool released_ = false;
};

struct Case {
  const char* name;
  int32_t encoding;
  enc::TightMode tight;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"Raw", kEncodingRaw, enc::TightMode::kAuto},
    {"RRE", kEncodingRRE, enc::TightMode::kAuto},
    {"CoRRE", kEncodingCoRRE, enc::TightMode::kAuto},
    {"Hextile", kEncodingHextile, enc::TightMode::kAuto},
    {"Zlib", kEncodingZlib, enc::TightMode::kAuto},
    {"ZlibHex", kEncodingZlibHex, enc::TightMode::kAuto},
    {"Tight", kEncodingTight, enc::TightMode::kAuto},
    {"TightJpeg", kEncodingTight, enc::TightMode::kJpeg},
    {"ZRLE", kEncodingZRLE, enc::TightMode::kAuto},
    {"ZYWRLE", kEncodingZYWRLE, enc::TightMode::kAuto},
};

class StalledStream : public ::testing::TestWithParam<Case> {};

TEST_P(StalledStream, LeavesTheBitmapLockFreeAndDecodesTheSameOnceBytesCome) {
  const Case& c = GetParam();
  const PixelFormat pf = PixelFormat::TrueColour32();
  // One rectangle of every encoding (CoRRE's limit is 255 x 255); the
  // photograph gives JPEG and ZYWRLE something to do, the desktop gives the
  // others solid areas, subrectangles and raw tiles.
  const bool photo = c.tight == enc::TightMode::kJpeg || c.encoding == kEncodingZYWRLE;
  const enc::Image image = photo ? enc::MakePhotoImage(240, 160) : enc::MakeDesktopImage(240, 160);
  const Rect r{0, 0, image.width, image.height};
  ASSERT_EQ(enc::Encoder::Split(c.encoding, r).size(), 1u);
  enc::Encoder encoder(pf);
  encoder.options().tightMode = c.tight;
  encoder.options().jpegQuality = 5;
  encoder.options().zywrleLevel = 2;  // what quality 5 makes the viewer expect
  Bytes body;
  encoder.EncodeRect(c.encoding, image, r, body);
  RectHeader header;
  header.width = uint16_t(r.w);
  header.height = uint16_t(r.h);
  header.encoding = c.encoding;

  // What the rectangle decodes to with every byte at hand.
  Framebuffer wantFb;
  wantFb.CreateLocalFramebuffer(r.w, r.h);
  RectangleDecoder wantDec(wantFb);
  wantDec.SetPixelFormat(pf);
  MemoryInStream whole(body);
  ASSERT_TRUE(wantDec.DecodeRectangle(header, whole));
  ASSERT_EQ(whole.remaining(), 0u);

  Framebuffer fb;
  fb.CreateLocalFramebuffer(r.w, r.h);
  RectangleDecoder dec(fb);
  dec.SetPixelFormat(pf);
  StallingStream in(body, body.size() / 2 + 3);
  bool finished = false;
  std::string failure;
  std::thread update([&] {
    try {
      dec.DecodeRectangle(header, in);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    in.Finished(finished);
  });
  const bool stalled = in.WaitStalled(finished);
  // The decoder waits for the host now; the window must get the lock.
  const bool lockFree = fb.mutex().try_lock();
  if (lockFree) fb.mutex().unlock();
  in.Release();
  update.join();

  ASSERT_TRUE(stalled) << "the decoder never read past the middle of " << body.size() << " bytes";
  EXPECT_TRUE(lockFree) << "bitmap lock held while the stream waits for the host";
  EXPECT_EQ(failure, "");
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_TRUE(fb.Snapshot() == wantFb.Snapshot()) << "stalled decode differs";
}

INSTANTIATE_TEST_SUITE_P(EveryEncoding, StalledStream, ::testing::ValuesIn(kCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace zarvik::fb
