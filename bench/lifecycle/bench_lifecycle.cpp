// What the streams' writers buy the window thread, and what they cost an
// input event.
//
// 1. Window-thread block while the host stops reading.  A windowed session
//    (QtSession on Qt's offscreen platform, through the relay simulator to
//    hostsim) runs; then the host stops reading both streams, and for 10 s
//    the technician keeps typing (key strokes through the session's window
//    input, as the view hands them over), moving the pointer (the same
//    input's Move) and pasting a 20 MB clipboard text every 2 s
//    (ClientConnection::SendClientCutText, as the clipboard feature calls it),
//    all on the GUI thread.  Meanwhile a 1 ms precise QTimer on the GUI
//    thread records the longest gap between two of its ticks beyond its
//    interval, and every send call is timed on its own.  Once the host's
//    receive buffers are full, any send that waited on the network would
//    stall the thread for the rest of the run, so both figures catch it.
//    Goal: the GUI thread is never blocked longer than one 60 Hz frame.
//
// 2. Key and pointer path cost.  The queued path (ClientConnection::
//    SendKeyEvent / SendPointerEvent, written by the update stream's writer
//    thread) against what the viewer did before the queues: building the
//    same message and one framed blastsock::SendExact of it on the calling
//    thread.  Both run on equal encrypted loopback pairs with a peer thread
//    that reads every frame.  Events go one at a time (the next once the
//    peer has the previous one), so each event's end-to-end time is the
//    path's own latency and never a backlog's.
#include <sys/socket.h>
#include <time.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zarvik/bench/bench_target.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/hostsim/host_simulator.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/relaysim/listen_socket.h"
#include "zarvik/relaysim/relay_server.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/transport/session_cipher.h"
#include "zarvik/ui/qt_session.h"
#include "zarvik/ui/window_input.h"

using namespace zarvik;

namespace {

using Clock = std::chrono::steady_clock;
using bench::Goal;
using bench::ReportTarget;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
  std::nth_element(v.begin(), v.begin() + long(k), v.end());
  return v[k];
}

bool SpinUntil(const std::function<bool()>& done, int milliseconds) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void Spin(int milliseconds) {
  SpinUntil([] { return false; }, milliseconds);
}

// ---------------------------------------------------------------------------
// 1. The window thread while the host reads nothing.

constexpr int kRunSeconds = 10;
constexpr size_t kPasteBytes = 20u * 1024 * 1024;
constexpr int kPasteEveryMs = 2000;
// A brisk technician: ten characters a second (a press and a release every
// 50 ms), and the pointer reported at 250 Hz.
constexpr int kKeyEveryMs = 50;
constexpr int kMoveEveryMs = 4;
constexpr double kBlockGoalMs = 16;

struct BlockResult {
  bool ok = false;
  double longestGapMs = 0;  // longest gap between two 1 ms ticks, less the interval
  double longestKeyMs = 0, longestMoveMs = 0, longestPasteMs = 0;
  uint64_t ticks = 0, keys = 0, moves = 0, pastes = 0;
  size_t queuedControl = 0, queuedUpdate = 0;
  uint64_t mergedControl = 0, mergedUpdate = 0;
  bool sessionEnded = false;
  size_t prefilled = 0;            // queued on the update stream when the run began
  uint64_t updateBytesPosted = 0;  // during the run
};

// small: the update stream's buffers are cut to a few kilobytes (the
// viewer's send buffer and the host's receive buffer) and the stream is
// filled with key events until its writer holds some, so the run's input
// events meet a backed-up stream as on a slow link.  Otherwise the kernel's
// own buffers take the run's few tens of kilobytes of input events, and only
// the clipboard texts back the control stream up in 10 s.
BlockResult MeasureWindowBlock(const transport::RsaKeyPair& keys, bool small) {
  BlockResult r;
  testing::ScratchDir dir;
  testing::ScopedEnv dataDir{"ZARVIK_DATA_DIR", dir.str() + "/"};
  testing::ScopedEnv registry{"ZARVIK_REGISTRY", dir.str() + "/registry"};

  transport::Socket listener;
  const uint16_t hostPort = relaysim::OpenListener(listener, "127.0.0.1", 0, 2);
  if (!hostPort) {
    std::fprintf(stderr, "bench_lifecycle: no listening socket for the host\n");
    return r;
  }
  hostsim::HostConfig hc;
  hc.authScheme = 1;
  hc.width = 1280;
  hc.height = 720;
  hc.name = "BENCH-DESK";
  auto host = std::make_unique<hostsim::HostSimulator>(hc);
  constexpr int kSmallBuffer = 4096;
  transport::blastsock h1, h2;
  std::thread hostThread([&] {
    if (!listener.Accept(h1, nullptr, nullptr) || !listener.Accept(h2, nullptr, nullptr)) return;
    if (small) h2.SetSockOpt(SOL_SOCKET, SO_RCVBUF, &kSmallBuffer, sizeof kSmallBuffer);
    if (!h1.CryptInit(transport::BLASTSOCK_CRYPT_CREATEAESKEY, nullptr, nullptr) ||
        !h2.CryptInit(transport::BLASTSOCK_CRYPT_CREATEAESKEY, nullptr, nullptr))
      return;
    host->Serve(h1, h2);
  });
  relaysim::RelayConfig rc;
  rc.connectionType = protocol::QMS_C_CTOS;
  rc.serverIp = "127.0.0.1";
  rc.serverPort = hostPort;
  auto relay = std::make_unique<relaysim::RelayServer>(rc);
  if (!relay->Start()) {
    std::fprintf(stderr, "bench_lifecycle: the relay simulator did not start\n");
    listener.Close();
    hostThread.join();
    return r;
  }

  bool ended = false;
  ui::WindowInput* input = nullptr;
  ui::QtSessionConfig config;
  config.argv = {"ZarvikViewer", "-normal", "ID123", "R1", "4294967295", "48", "55"};
  config.keyPair = &keys;
  config.ended = [&] { ended = true; };
  config.printPort = 0;
  config.ui.printerExists = [](const std::string&) { return false; };
  config.ui.abandon = [] {
    std::fprintf(stderr, "bench_lifecycle: the connecting dialog closed\n");
  };
  // The session's own input rules; the benchmark keeps a hand on them to feed
  // them key strokes and pointer moves as the view would.
  config.ui.makeInput = [&input](protocol::ClientConnection& conn, ui::ViewSurface& surface) {
    auto made = std::make_unique<ui::WindowInput>(conn, surface);
    input = made.get();
    return made;
  };
  auto session = std::make_unique<ui::QtSession>(std::move(config));
  protocol::ClientConnection& conn = session->connection();
  conn.context().defaultRelayPorts = {relay->port()};
  conn.context().listenCandidates = {};
  session->Run();

  auto tearDown = [&] {
    session.reset();  // shuts the viewer's sockets down; the host then ends
    listener.Close();
    if (hostThread.joinable()) hostThread.join();
    relay->Stop();
  };
  ui::SessionWindows* windows = session->ui().windows();
  if (!windows || !input ||
      !SpinUntil(
          [&] {
            return conn.state().connected() && windows->frame()->isVisible() &&
                   host->stats().updatesSent > 0;
          },
          15000)) {
    std::fprintf(stderr, "bench_lifecycle: the session did not come up\n");
    tearDown();
    return r;
  }
  windows->view()->setFocus(Qt::OtherFocusReason);
  Spin(500);  // the first updates are painted

  if (small) conn.socket2().SetSockOpt(SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer);
  const std::string stop = host->Command("stop-reading both");
  if (stop != "ok") {
    std::fprintf(stderr, "bench_lifecycle: stop-reading both: %s\n", stop.c_str());
    tearDown();
    return r;
  }
  if (small) {
    // Fills the update stream until its writer holds events, so the run
    // starts on a stream already backed up (not timed): 64 KiB waiting in
    // the queue is far more than a writer that keeps up ever holds.
    constexpr size_t kBackedUpBytes = 64 * 1024;
    for (int i = 0; i < 4000000 && conn.updates().writer().queuedBytes() < kBackedUpBytes; ++i) {
      conn.SendKeyEvent(i & 1, 0, 0xFFE1);  // Shift
      if (i % 1000 == 999) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.prefilled = conn.updates().writer().queuedBytes();
  }
  const uint64_t updateSentBefore = conn.updates().sent();

  // The texts are made beforehand and handed over as the clipboard feature
  // hands over the text it has read: what the window thread pays for a paste
  // is the hand-over, not the making of 20 MB (reading the desktop's own
  // clipboard is Qt's and is not part of this figure).
  std::vector<std::string> texts(size_t(kRunSeconds) * 1000 / kPasteEveryMs + 2,
                                 std::string(kPasteBytes, 'x'));
  size_t nextText = 0;
  auto longest = [](double& slot, Clock::time_point since) {
    slot = std::max(slot, Ms(Clock::now() - since));
  };

  // The probe: nothing else may run on this thread while it waits, so a gap
  // between two ticks is time the thread spent elsewhere.
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(1);
  Clock::time_point lastTick = Clock::now();
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    r.longestGapMs = std::max(r.longestGapMs, Ms(now - lastTick) - 1.0);
    lastTick = now;
    ++r.ticks;
  });

  QTimer typing;
  typing.setTimerType(Qt::PreciseTimer);
  typing.setInterval(kKeyEveryMs);
  bool down = true;
  uint32_t letter = 0;
  QObject::connect(&typing, &QTimer::timeout, [&] {
    ui::KeyStroke key;
    key.down = down;
    key.keysym = 'a' + letter;
    key.keycode = 38 + letter;
    if (!down) letter = (letter + 1) % 26;
    down = !down;
    const auto t0 = Clock::now();
    input->Key(key);
    longest(r.longestKeyMs, t0);
    ++r.keys;
  });

  QTimer moving;
  moving.setTimerType(Qt::PreciseTimer);
  moving.setInterval(kMoveEveryMs);
  QObject::connect(&moving, &QTimer::timeout, [&] {
    // A circle over the view.
    const int x = 200 + int(r.moves % 400), y = 150 + int((r.moves * 7) % 300);
    const auto t0 = Clock::now();
    input->Move(x, y, 0);
    longest(r.longestMoveMs, t0);
    ++r.moves;
  });

  QTimer pasting;
  pasting.setTimerType(Qt::PreciseTimer);
  pasting.setInterval(kPasteEveryMs);
  auto pasteOnce = [&] {
    const auto t0 = Clock::now();
    if (nextText < texts.size()) conn.SendClientCutText(std::move(texts[nextText++]));
    longest(r.longestPasteMs, t0);
    ++r.pastes;
  };
  QObject::connect(&pasting, &QTimer::timeout, pasteOnce);

  lastTick = Clock::now();
  probe.start();
  typing.start();
  moving.start();
  pasting.start();
  QTimer::singleShot(0, pasteOnce);
  const auto t0 = Clock::now();
  while (Clock::now() - t0 < std::chrono::seconds(kRunSeconds) && !ended)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  probe.stop();
  typing.stop();
  moving.stop();
  pasting.stop();

  r.sessionEnded = ended;
  r.updateBytesPosted = conn.updates().sent() - updateSentBefore;
  r.queuedControl = conn.control().writer().queuedBytes();
  r.queuedUpdate = conn.updates().writer().queuedBytes();
  r.mergedControl = conn.control().writer().merged();
  r.mergedUpdate = conn.updates().writer().merged();
  r.ok = !ended && r.ticks > 0;
  tearDown();
  return r;
}

// ---------------------------------------------------------------------------
// 2. What the queue adds to one key or pointer event.

constexpr int kEvents = 100000;
constexpr int kWarmup = 2000;

struct PathTimes {
  std::vector<double> callUs;  // on the calling thread
  std::vector<double> e2eUs;   // from the call until the peer has the bytes
};

struct PathSummary {
  double callMedian = 0, callP99 = 0, e2eMedian = 0, e2eP99 = 0;
};

PathSummary Summarise(const PathTimes& t) {
  return {Percentile(t.callUs, 0.5), Percentile(t.callUs, 0.99), Percentile(t.e2eUs, 0.5),
          Percentile(t.e2eUs, 0.99)};
}

// One event's sequence number as the message carries it: the key's keysym,
// the pointer's position.
uint32_t SequenceOf(const uint8_t* message, bool pointer) {
  return pointer ? uint32_t(LoadBE16(message + 2)) | uint32_t(LoadBE16(message + 4)) << 16
                 : LoadBE32(message + 4);
}

// Sends kWarmup + kEvents events one at a time through send(i) on this
// thread; peer reads them framed from `from`.  Each event waits until the
// peer has the one before it.
PathTimes RunPath(transport::blastsock& from, bool pointer,
                  const std::function<void(uint32_t i)>& send) {
  const size_t size = pointer ? 6 : 8;
  const int total = kWarmup + kEvents;
  std::vector<Clock::time_point> arrived(static_cast<size_t>(total));
  std::atomic<int> received{0};
  std::thread peer([&] {
    uint8_t message[8];
    for (int n = 0; n < total; ++n) {
      if (!from.RecvExact(message, size, true)) break;
      const uint32_t i = SequenceOf(message, pointer);
      if (i < uint32_t(total)) arrived[i] = Clock::now();
      received.store(n + 1, std::memory_order_release);
    }
  });
  PathTimes t;
  t.callUs.reserve(kEvents);
  t.e2eUs.reserve(kEvents);
  for (int i = 0; i < total; ++i) {
    const auto t0 = Clock::now();
    send(uint32_t(i));
    const auto t1 = Clock::now();
    while (received.load(std::memory_order_acquire) <= i) {
      // The peer's thread needs a core of its own on a busy machine.
      std::this_thread::yield();
    }
    if (i >= kWarmup) {
      t.callUs.push_back(Us(t1 - t0));
      t.e2eUs.push_back(Us(arrived[size_t(i)] - t0));
    }
  }
  peer.join();
  return t;
}

struct CostResult {
  bool ok = false;
  PathSummary queuedKey, directKey, queuedPointer, directPointer;
};

void ConnectPair(transport::blastsock& a, transport::blastsock& b, transport::SessionCipher& c) {
  if (!relaysim::ConnectLoopbackPair(a, b)) {
    std::fprintf(stderr, "bench_lifecycle: loopback connection failed\n");
    std::exit(1);
  }
  a.CryptInit(transport::BLASTSOCK_CRYPT, &c, nullptr);
  b.CryptInit(transport::BLASTSOCK_CRYPT, &c, nullptr);
}

CostResult MeasurePathCost() {
  CostResult r;
  transport::SessionCipher cipher;
  cipher.CreateSessionKey();
  transport::RsaKeyPair unusedKeys;
  protocol::HeadlessSessionUi ui;

  auto pointerXY = [](uint32_t i, int& x, int& y) {
    x = int(i & 0xFFFF);
    y = int(i >> 16);
  };
  for (bool pointer : {false, true}) {
    // The queued path: the session's own update stream and its writer.  The
    // peer is the host's end of that stream; the sequence need not run for
    // the input path.
    {
      protocol::ClientConnection::Config cc;
      cc.ui = &ui;
      cc.keyPair = &unusedKeys;
      protocol::ClientConnection conn(cc);
      transport::blastsock host1, host2;
      ConnectPair(conn.socket1(), host1, cipher);
      ConnectPair(conn.socket2(), host2, cipher);
      bool failed = false;
      PathTimes t = RunPath(host2, pointer, [&](uint32_t i) {
        if (pointer) {
          int x, y;
          pointerXY(i, x, y);
          failed |= !conn.SendPointerEvent(0, x, y);
        } else {
          failed |= !conn.SendKeyEvent(i & 1, 0, i);
        }
      });
      conn.StopReaders();
      if (failed || t.e2eUs.size() != size_t(kEvents)) return r;
      (pointer ? r.queuedPointer : r.queuedKey) = Summarise(t);
    }
    // The direct path: the same message built and sent framed on the
    // calling thread, as before the queues.
    {
      transport::blastsock viewer, host;
      ConnectPair(viewer, host, cipher);
      bool failed = false;
      PathTimes t = RunPath(host, pointer, [&](uint32_t i) {
        protocol::Bytes m;
        if (pointer) {
          int x, y;
          pointerXY(i, x, y);
          m = protocol::BuildPointerEvent(0, x, y);
        } else {
          m = protocol::BuildKeyEvent(i & 1, 0, i);
        }
        failed |= !viewer.SendExact(m.data(), m.size(), true);
      });
      if (failed || t.e2eUs.size() != size_t(kEvents)) return r;
      (pointer ? r.directPointer : r.directKey) = Summarise(t);
    }
  }
  r.ok = true;
  return r;
}

void PrintPath(const char* name, const PathSummary& s) {
  std::printf(
      "%-16s calling thread median %7.2f us, p99 %7.2f us; end-to-end median %7.2f us, "
      "p99 %7.2f us\n",
      name, s.callMedian, s.callP99, s.e2eMedian, s.e2eP99);
}

bool ReportBlock(const transport::RsaKeyPair& keys, bool& met) {
  double worst = 0;
  for (bool small : {false, true}) {
    const BlockResult block = MeasureWindowBlock(keys, small);
    const char* how = small ? "update stream backed up beforehand" : "the kernel's socket buffers";
    if (!block.ok) {
      std::fprintf(stderr, "bench_lifecycle: the window-thread run (%s) failed%s\n", how,
                   block.sessionEnded ? ": the session ended during it" : "");
      return false;
    }
    std::printf("window thread, %s, %d s with the host reading nothing:\n", how, kRunSeconds);
    std::printf(
        "  %llu ticks of the 1 ms probe, %llu key events, %llu pointer moves, %llu pastes "
        "of %zu MB\n",
        (unsigned long long)block.ticks, (unsigned long long)block.keys,
        (unsigned long long)block.moves, (unsigned long long)block.pastes, kPasteBytes >> 20);
    if (small)
      std::printf("  queued on the update stream when the run began: %zu bytes\n", block.prefilled);
    std::printf("  input bytes posted on the update stream during the run: %llu\n",
                (unsigned long long)block.updateBytesPosted);
    std::printf("  longest gap between probe ticks (beyond 1 ms): %.3f ms\n", block.longestGapMs);
    std::printf("  longest send call: key %.3f ms, pointer %.3f ms, paste %.3f ms\n",
                block.longestKeyMs, block.longestMoveMs, block.longestPasteMs);
    std::printf("  queued at the end: control stream %zu bytes, update stream %zu bytes\n",
                block.queuedControl, block.queuedUpdate);
    std::printf(
        "  merged under back-pressure: %llu pointer moves (update stream), %llu clipboard "
        "texts replaced (control stream)\n",
        (unsigned long long)block.mergedUpdate, (unsigned long long)block.mergedControl);
    worst = std::max(
        {worst, block.longestGapMs, block.longestKeyMs, block.longestMoveMs, block.longestPasteMs});
  }
  met &= ReportTarget("window thread longest block", worst, "ms", Goal::AtMost, kBlockGoalMs);
  return true;
}

bool ReportCost(bool& met) {
  const CostResult cost = MeasurePathCost();
  if (!cost.ok) {
    std::fprintf(stderr, "bench_lifecycle: the key/pointer path run failed\n");
    return false;
  }
  std::printf("%d events each, one at a time, encrypted loopback, a peer that reads:\n", kEvents);
  PrintPath("key queued", cost.queuedKey);
  PrintPath("key direct", cost.directKey);
  PrintPath("pointer queued", cost.queuedPointer);
  PrintPath("pointer direct", cost.directPointer);
  const double keyE2e = cost.queuedKey.e2eMedian - cost.directKey.e2eMedian;
  const double pointerE2e = cost.queuedPointer.e2eMedian - cost.directPointer.e2eMedian;
  const double keyCall = cost.queuedKey.callMedian - cost.directKey.callMedian;
  const double pointerCall = cost.queuedPointer.callMedian - cost.directPointer.callMedian;
  std::printf(
      "queued over direct, medians: end-to-end key %+.2f us, pointer %+.2f us; "
      "calling thread key %+.2f us, pointer %+.2f us\n",
      keyE2e, pointerE2e, keyCall, pointerCall);
  // What the queue adds per event can be read two ways: later at the host
  // (end-to-end) or longer on the window thread (the call).  The target takes
  // the larger of the two extras, over keys and pointer alike, so neither
  // reading can hide a cost.
  met &= ReportTarget("key/pointer path extra cost",
                      std::max({keyE2e, pointerE2e, keyCall, pointerCall}), "us", Goal::AtMost, 20);
  return true;
}

}  // namespace

// bench_lifecycle [block|cost]: both parts, or only the one named.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const bool runBlock = only.empty() || only == "block", runCost = only.empty() || only == "cost";
  // No X server is needed: the offscreen platform hosts the session's windows
  // in this process.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-zarvik-bench-bus", 1);
  ::unsetenv("QT_SCALE_FACTOR");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  auto keys = transport::RsaKeyPair::Generate();
  if (!keys) {
    std::fprintf(stderr, "bench_lifecycle: no RSA key pair\n");
    return 1;
  }
  bool met = true;
  if (runBlock && !ReportBlock(*keys, met)) return 1;
  if (runCost && !ReportCost(met)) return 1;
  return met ? 0 : 1;
}
