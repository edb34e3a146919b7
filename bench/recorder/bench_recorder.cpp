// The recorders' cost on a 1920x1080 window whose content changes, under an
// X server of the benchmark's own (Xvfb):
//  1. per frame, what the recorder does (locate the window, grab its pixels,
//     convert them to YUV 4:2:0, encode; with DAMAGE the grab and the
//     conversion take only what changed since the frame before) against
//     libavcodec encoding the very same converted frames alone, for both
//     file kinds;
//  2. the CPU the real ZRecorderWMV program uses while it records the window
//     at its frame rate (user + system time of the process over its run);
//  3. the BGR0 -> YUV 4:2:0 conversion of a 1920x1080 picture on its own,
//     the plain loop and the path chosen for this processor, against
//     reading the picture once (memcpy) as the floor.
//   bench_recorder [FRAMES] [SECONDS]   (default 100 frames, 10 s)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "zarvik/bench/bench_target.h"
#include "zarvik/platform/desktop_windows.h"
#include "zarvik/recorder/screen_capture.h"
#include "zarvik/recorder/video_file.h"
#include "zarvik/recorder/yuv_convert.h"
#include "zarvik/testing/child_program.h"
#include "zarvik/testing/xvfb.h"

using namespace zarvik;
using namespace zarvik::recorder;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A desktop-like window: a detailed static background (gradients and small
// "text" marks) under a moving 480x320 panel and a scrolling 1920x160 band,
// both redrawn every frame, as a session with a busy application looks.
class ChangingWindow {
 public:
  ChangingWindow() {
    c_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const uint32_t values[] = {0, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, window_, 0, nullptr);
    xcb_map_window(c_, window_);
    std::vector<uint32_t> background(size_t(kWidth) * kHeight);
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint32_t p = uint32_t((x * 255 / kWidth) << 16 | (y * 255 / kHeight) << 8 | 0x60);
        if ((y % 18) < 11 && (x % 240) < 200) {  // lines of "text"
          seed = seed * 1103515245u + 12345u;
          if ((seed >> 16) % 3 == 0) p = 0x202020;
        }
        background[size_t(y) * kWidth + x] = p;
      }
    Put(background.data(), 0, 0, kWidth, kHeight);
    Sync();
  }
  ~ChangingWindow() { xcb_disconnect(c_); }
  uint32_t id() const { return window_; }

  void Step(int frame) {
    // The scrolling band.
    std::vector<uint32_t> band(size_t(kWidth) * 160);
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < kWidth; ++x)
        band[size_t(y) * kWidth + x] =
            ((y + frame * 4) % 20) < 12 && ((x * 7 + (y + frame * 4) / 20 * 13) % 97) < 60
                ? 0x101010
                : 0xF0F0F0;
    Put(band.data(), 0, 700, kWidth, 160);
    // The moving panel.
    std::vector<uint32_t> panel(480 * 320);
    for (int y = 0; y < 320; ++y)
      for (int x = 0; x < 480; ++x)
        panel[size_t(y) * 480 + x] = uint32_t(((x + frame * 3) & 0xFF) << 16 |
                                              ((y * 2 + frame) & 0xFF) << 8 | (frame * 5 & 0xFF));
    Put(panel.data(), 100 + (frame * 13) % 1300, 80 + (frame * 7) % 500, 480, 320);
    Sync();
  }

 private:
  void Put(const uint32_t* pixels, int x, int y, int w, int h) {
    const int rows = std::max(1, 60000 / w);  // requests well below the server's limit
    for (int top = 0; top < h; top += rows) {
      const int n = std::min(rows, h - top);
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, uint16_t(w), uint16_t(n),
                    int16_t(x), int16_t(y + top), 0, 24, uint32_t(w * n * 4),
                    reinterpret_cast<const uint8_t*>(pixels + size_t(top) * w));
    }
  }
  void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0, gc_ = 0;
};

struct PerFrame {
  double recorder = 0;  // locate + grab + convert + encode
  double grab = 0;      // locate + grab
  double convert = 0;   // BGR0 -> YUV 4:2:0 into the encoder's frame
  double encodeOnly = 0;
};

bool MeasurePerFrame(ChangingWindow& window, const VideoFormat& format, int frames,
                     const fs::path& folder, PerFrame* out) {
  std::string why;
  auto capture = ScreenCapture::Open("", &why);
  if (!capture) {
    std::fprintf(stderr, "capture: %s\n", why.c_str());
    return false;
  }
  const std::string ext = format.container;
  auto recorded =
      VideoFile::Create((folder / ("recorded." + ext)).string(), format, kWidth, kHeight, &why);
  auto alone =
      VideoFile::Create((folder / ("alone." + ext)).string(), format, kWidth, kHeight, &why);
  if (!recorded || !alone) {
    std::fprintf(stderr, "file: %s\n", why.c_str());
    return false;
  }
  FrameScaler scaler(kWidth, kHeight);
  Clock::duration recorder{}, grab{}, convert{}, encode{};
  for (int i = 0; i < frames; ++i) {
    window.Step(i);
    const auto t0 = Clock::now();
    auto area = capture->Locate(window.id());
    auto picture = area ? capture->Grab(*area) : std::nullopt;
    const auto t1 = Clock::now();
    const bool drawn = picture && scaler.Draw(*picture, area->width, area->height, 0, 0);
    const auto t1b = Clock::now();
    if (!drawn || !recorded->Encode(scaler.frame(), i)) {
      std::fprintf(stderr, "recording frame %d failed\n", i);
      return false;
    }
    const auto t2 = Clock::now();
    if (!alone->Encode(scaler.frame(), i)) return false;
    const auto t3 = Clock::now();
    recorder += t2 - t0;
    grab += t1 - t0;
    convert += t1b - t1;
    encode += t3 - t2;
  }
  recorded->Finish();
  alone->Finish();
  out->recorder = Seconds(recorder) * 1000 / frames;
  out->grab = Seconds(grab) * 1000 / frames;
  out->convert = Seconds(convert) * 1000 / frames;
  out->encodeOnly = Seconds(encode) * 1000 / frames;
  std::printf(
      "%-18s recorder %.2f ms/frame (grab %.2f, convert %.2f, encode %.2f), encode alone "
      "%.2f ms/frame, ratio %.2f, shared memory %s\n",
      format.name, out->recorder, out->grab, out->convert, out->recorder - out->grab - out->convert,
      out->encodeOnly, out->recorder / out->encodeOnly, capture->usesSharedMemory() ? "yes" : "no");
  return true;
}

// Runs ZRecorderWMV on the window for `seconds` while the content changes
// at the frame rate; returns its CPU time over its recording time, in cores.
double MeasureProgramCpu(ChangingWindow& window, double seconds, const fs::path& folder) {
  const std::string program = std::string(ZARVIK_PROGRAM_DIR) + "/ZRecorderWMV";
  const std::string output = (folder / "ZRecorderWMV.out").string();
  std::fflush(stdout);  // or the child writes our buffered lines again
  const pid_t pid = ::fork();
  if (pid == 0) {
    FILE* out = std::freopen(output.c_str(), "w", stdout);
    (void)out;
    testing::CloseInheritedDescriptors();
    ::execl(program.c_str(), program.c_str(), "Recording", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  auto& desktop = platform::DesktopWindowsService();
  std::optional<platform::DesktopWindow> recorder;
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (!(recorder = desktop.FindByTitle("zRecording")) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!recorder) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  auto block = [&](uint16_t command, const std::string& path) {
    std::vector<uint8_t> b(268, 0);
    b[0] = 25;
    for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(window.id() >> (8 * i));
    b[8] = uint8_t(command);
    std::memcpy(b.data() + 10, path.data(), path.size());
    return desktop.SendCopyData(recorder->id, window.id(), 3333, b);
  };
  const auto start = Clock::now();
  block(1, (folder / "program.wmv").string());
  // The content changes at the recorder's frame rate.
  for (int i = 0; Seconds(Clock::now() - start) < seconds; ++i) {
    window.Step(i);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * (i + 1)));
  }
  block(0, "");
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double wall = Seconds(Clock::now() - start);
  const double cpu = double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6 +
                     double(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
  std::ifstream in(output);
  bool finished = false;
  for (std::string line; std::getline(in, line);)
    if (line.find("finished") != std::string::npos) {
      std::printf("%s\n", line.c_str());
      finished = true;
    }
  if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // Killed from outside (every viewer that exits ends the recorders by name)
    // or failed: its CPU time says nothing about a recording.
    std::fprintf(stderr, "ZRecorderWMV did not finish its recording (wait status %d)\n", status);
    return -1;
  }
  std::printf("ZRecorderWMV: %.2f s CPU over %.2f s of recording at %d fps\n", cpu, wall,
              kFramesPerSecond);
  return cpu / wall;
}

// Milliseconds per 1920x1080 picture for the plain and the chosen converter;
// the picture is the size of the recorded one, so neither fits in a cache.
double MeasureConversion() {
  const int stride = kWidth * 4;
  std::vector<uint8_t> picture(size_t(stride) * kHeight);
  uint32_t seed = 777;
  for (auto& b : picture) {
    seed = seed * 1103515245u + 12345u;
    b = uint8_t(seed >> 16);
  }
  std::vector<uint8_t> y(size_t(kWidth) * kHeight), u(y.size() / 4), v(y.size() / 4);
  const Yuv420Planes planes{y.data(), u.data(), v.data(), kWidth, kWidth / 2, kWidth / 2};
  std::vector<uint8_t> copy(picture.size());
  constexpr int kRounds = 60;
  auto perPicture = [&](const auto& work) {
    work();  // pages touched once before the clock starts
    const auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) work();
    return Seconds(Clock::now() - start) * 1000 / kRounds;
  };
  const double floor = perPicture([&] { std::memcpy(copy.data(), picture.data(), copy.size()); });
  const double plain = perPicture(
      [&] { ConvertBgr0ToYuv420Scalar(picture.data(), stride, kWidth, kHeight, planes); });
  const double chosen =
      perPicture([&] { ConvertBgr0ToYuv420(picture.data(), stride, kWidth, kHeight, planes); });
  std::printf(
      "BGR0->YUV420 %dx%d: plain loop %.3f ms, chosen (%s) %.3f ms, memcpy of the picture %.3f "
      "ms, chosen/memcpy %.2f\n",
      kWidth, kHeight, plain, HaveAvx2Converter() ? "AVX2" : "plain", chosen, floor,
      chosen / floor);
  return chosen;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100;
  const double seconds = argc > 2 ? std::max(2.0, std::atof(argv[2])) : 10.0;
  av_log_set_level(AV_LOG_ERROR);
  testing::Xvfb xvfb("1920x1080x24");
  if (!xvfb.problem().empty()) {
    std::fprintf(stderr, "bench_recorder: %s\n", xvfb.problem().c_str());
    return 1;
  }
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  const fs::path folder =
      fs::temp_directory_path() / ("bench_recorder." + std::to_string(getpid()));
  fs::create_directories(folder);

  bool ok = true;
  double cores = -1;
  PerFrame wmv, avi;
  {
    ChangingWindow window;
    ok = MeasurePerFrame(window, WmvFormat(), frames, folder, &wmv) &&
         MeasurePerFrame(window, AviFormat(), frames, folder, &avi);
    if (ok) cores = MeasureProgramCpu(window, seconds, folder);
  }
  const double conversion = MeasureConversion();
  xvfb.Stop();
  fs::remove_all(folder);
  if (!ok || cores < 0) return 1;

  bool met = bench::ReportTarget("wmv capture+encode vs encode alone",
                                 wmv.recorder / wmv.encodeOnly, "x", bench::Goal::AtMost, 1.3);
  met &= bench::ReportTarget("avi capture+encode vs encode alone", avi.recorder / avi.encodeOnly,
                             "x", bench::Goal::AtMost, 1.3);
  met &= bench::ReportTarget("ZRecorderWMV CPU at 10 fps, 1920x1080", cores, "cores",
                             bench::Goal::AtMost, 1.0);
  met &= bench::ReportTarget("BGR0->YUV420 conversion, 1920x1080", conversion, "ms",
                             bench::Goal::AtMost, 0.5);
  return met ? 0 : 1;
}
