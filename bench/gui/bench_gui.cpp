// What one remote update costs the GUI thread in the view: a synchronous
// repaint() of the changed area, which paints it (copied or smoothly scaled
// from the framebuffer) into the window's backing store and flushes that to
// the X server (MIT-SHM put-image requests; the server's own copy runs in its
// process).  A second figure adds one X round trip after the repaint, so the
// server has also put the pixels on its screen.
//
// The targets are judged on the GUI thread's own CPU time per repaint: that is
// what an update takes away from the window.  The wall-clock figures are
// printed beside it; they also hold the time the thread waits for the X server
// to finish reading the previous picture out of shared memory (Qt waits for
// that before it paints into the backing store again), which the server spends
// on its own core.
//
// Cases: the 1920 x 1080 desktop unscaled, shrunk to 1366 x 768 and enlarged
// to 2560 x 1440; for each a change of the whole frame and of one 64 x 64
// tile.  References from the same run: one memcpy of the frame, and Qt's
// smooth QImage scale of the frame to the same size.
#include <time.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QImage>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "zarvik/bench/bench_target.h"
#include "zarvik/framebuffer/framebuffer.h"
#include "zarvik/testing/xvfb.h"
#include "zarvik/ui/view_geometry.h"
#include "zarvik/ui/view_scaler.h"
#include "zarvik/ui/view_widget.h"

namespace {

using Clock = std::chrono::steady_clock;
using zarvik::bench::Goal;
using zarvik::bench::ReportTarget;

double Median(std::vector<double> t) {
  std::nth_element(t.begin(), t.begin() + long(t.size() / 2), t.end());
  return t[t.size() / 2];
}

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Timing {
  double wallMs = 0;  // median wall-clock time
  double cpuMs = 0;   // median CPU time of this (the GUI) thread
};

// Medians of `runs` timings of f, after a few unmeasured runs.
Timing Measure(int runs, const std::function<void()>& f) {
  for (int i = 0; i < 3; ++i) f();
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    const double c0 = ThreadCpuMs();
    auto a = Clock::now();
    f();
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    cpu.push_back(ThreadCpuMs() - c0);
  }
  return {Median(wall), Median(cpu)};
}

double MedianMs(int runs, const std::function<void()>& f) { return Measure(runs, f).wallMs; }

// One request that needs the server's answer: everything sent before it has
// been carried out when it returns.
void RoundTrip() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* c = x11->connection();
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

struct Case {
  const char* name;
  int width, height;  // the view
  int numX, denX, numY, denY;
};

}  // namespace

int main(int argc, char** argv) {
  constexpr int kW = 1920, kH = 1080, kTile = 64;
  zarvik::testing::Xvfb xvfb("2600x1500x24");
  if (!xvfb.problem().empty()) {
    std::fprintf(stderr, "bench_gui: %s\n", xvfb.problem().c_str());
    return 1;
  }
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::unsetenv("QT_SCALE_FACTOR");
  QApplication app(argc, argv);

  zarvik::fb::Framebuffer fb;
  fb.CreateLocalFramebuffer(kW, kH);
  {
    std::lock_guard<std::mutex> lock(fb.mutex());
    std::mt19937 rng(1);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        fb.row(y)[x] =
            0xFF000000u | ((x * 7 + y * 3) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | (rng() & 0x3F);
  }
  const size_t frameBytes = size_t(kW) * kH * 4;

  // References.
  std::vector<uint32_t> copy(size_t(kW) * kH);
  const double memcpyMs = MedianMs(30, [&] { std::memcpy(copy.data(), fb.row(0), frameBytes); });
  const QImage frame(reinterpret_cast<const uchar*>(fb.row(0)), kW, kH, kW * 4,
                     QImage::Format_RGB32);
  auto smoothScaleMs = [&](int w, int h) {
    return MedianMs(15, [&] {
      QImage s = frame.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      if (s.isNull()) std::abort();
    });
  };
  std::printf("reference: memcpy of the 1920x1080 frame          %8.3f ms (%.2f GB/s)\n", memcpyMs,
              double(frameBytes) / memcpyMs / 1e6);

  const Case cases[] = {
      {"unscaled 1920x1080", 1920, 1080, 1, 1, 1, 1},
      {"scaled to 1366x768", 1366, 768, 683, 960, 32, 45},
      {"scaled up to 2560x1440", 2560, 1440, 4, 3, 4, 3},
  };
  // The verdicts come last, one line per goal.
  struct Verdict {
    std::string name;
    double measured;
    std::string unit;
    double goal;
  };
  std::vector<Verdict> verdicts;
  std::mt19937 rng(2);
  for (const Case& c : cases) {
    zarvik::ui::ViewGeometry g;
    g.remoteWidth = kW;
    g.remoteHeight = kH;
    g.scaling = c.numX != c.denX || c.numY != c.denY;
    g.scaleNumX = c.numX;
    g.scaleDenX = c.denX;
    g.scaleNumY = c.numY;
    g.scaleDenY = c.denY;
    g.scaledWidth = g.visibleWidth = c.width;
    g.scaledHeight = g.visibleHeight = c.height;
    zarvik::ui::ViewWidget::Hooks hooks;
    hooks.geometry = [&g]() -> const zarvik::ui::ViewGeometry& { return g; };
    hooks.mayPaint = [] { return true; };
    zarvik::ui::ViewWidget view(fb, std::move(hooks), nullptr);
    view.setFixedSize(c.width, c.height);
    view.move(0, 0);
    view.show();
    while (!view.windowHandle() || !view.windowHandle()->isExposed())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    if (view.size() != QSize(c.width, c.height)) {
      std::fprintf(stderr, "bench_gui: the view is %dx%d, not %dx%d\n", view.width(), view.height(),
                   c.width, c.height);
      return 1;
    }

    auto tileRect = [&] {
      const int tx = int(rng() % (kW / kTile)) * kTile, ty = int(rng() % (kH / kTile)) * kTile;
      const zarvik::ui::ViewRect v =
          zarvik::ui::RemoteToViewRect(g, tx, ty, tx + kTile, ty + kTile);
      return QRect(QPoint(v.left, v.top), QPoint(v.right - 1, v.bottom - 1));
    };
    const Timing full = Measure(20, [&] { view.repaint(); });
    const double fullSyncMs = MedianMs(20, [&] {
      view.repaint();
      RoundTrip();
    });
    const Timing tile = Measure(300, [&] { view.repaint(tileRect()); });
    const double tileSyncMs = MedianMs(300, [&] {
      view.repaint(tileRect());
      RoundTrip();
    });
    const double fullMs = full.cpuMs, tileMs = tile.cpuMs;
    std::printf(
        "%-24s full frame GUI thread %8.3f ms; wall %8.3f ms (%8.3f ms with the X round "
        "trip)\n",
        c.name, full.cpuMs, full.wallMs, fullSyncMs);
    std::printf(
        "%-24s 64x64 tile GUI thread %8.3f ms; wall %8.3f ms (%8.3f ms with the X round "
        "trip)\n",
        c.name, tile.cpuMs, tile.wallMs, tileSyncMs);
    std::printf("%-24s wall-clock ratios: full frame %.2fx memcpy, tile %.2f %% of full\n", c.name,
                full.wallMs / memcpyMs, 100.0 * tile.wallMs / full.wallMs);
    const std::string id = std::string(c.name);
    if (!g.scaling) {
      verdicts.push_back({"unscaled full-frame repaint vs memcpy", fullMs / memcpyMs, "x", 2.0});
    } else {
      zarvik::ui::ViewScaler scaler;
      std::vector<uint32_t> out(size_t(c.width) * size_t(c.height));
      const double ownMs = MedianMs(15, [&] {
        scaler.Configure(kW, kH, c.numX, c.denX, c.numY, c.denY);
        scaler.Scale(fb.row(0), kW, 0, 0, c.width, c.height, out.data(), c.width);
      });
      std::printf("%-24s of which the view's scaling alone %8.3f ms\n", c.name, ownMs);
      const double scaleMs = smoothScaleMs(c.width, c.height);
      std::printf("reference: smooth QImage scale to %dx%d        %8.3f ms\n", c.width, c.height,
                  scaleMs);
      verdicts.push_back(
          {"full-frame repaint " + id + " vs smooth QImage scale", fullMs / scaleMs, "x", 1.3});
    }
    verdicts.push_back(
        {"64x64 tile repaint " + id + " vs full frame", 100.0 * tileMs / fullMs, "%", 5.0});
    view.hide();
    QCoreApplication::processEvents();
  }
  bool allMet = true;
  for (const Verdict& v : verdicts)
    allMet &= ReportTarget(v.name, v.measured, v.unit, Goal::AtMost, v.goal);
  return allMet ? 0 : 1;
}
