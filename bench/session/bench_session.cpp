// Viewer CPU per 1920x1080 screen update in a whole session (headless, two
// encrypted loopback streams, the update loop's framing, decryption, queue
// and decoder) against the floor of the same update, measured in the same
// run on the same bytes:
//   (a) a plain loopback receive of the framed bytes (no cipher),
//   (b) AES-CFB decryption of them,
//   (c) the decoders alone on them, from memory.
// The host replays updates encoded beforehand (hostsim's ReplaySequence), so
// it never limits the session; its thread's CPU is not counted.  Raw, ZRLE
// and Tight (lossless) of a desktop and a photograph-like image, in the
// host's 32-bit format.  Goal per case: viewer CPU <= 1.25 x floor.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "replay_session.h"
#include "zarvik/bench/bench_target.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/common/log.h"
#include "zarvik/encoders/encoder.h"
#include "zarvik/encoders/test_images.h"
#include "zarvik/framebuffer/encodings.h"
#include "zarvik/framebuffer/rectangle_decoder.h"
#include "zarvik/hostsim/host_simulator.h"
#include "zarvik/hostsim/replay.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/relaysim/listen_socket.h"
#include "zarvik/transport/session_cipher.h"

using namespace zarvik;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
// The session and each floor are measured in kRounds alternating rounds of
// these many seconds; the least disturbed round of each counts (the machine
// is shared).
constexpr int kRounds = 7;
constexpr double kFloorSeconds = 0.5;
constexpr double kSessionSeconds = 1.0;

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double ThreadCpu() { return CpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

// On a machine with two or more cores the sending side (the host, the plain
// sender of the receive floor) runs on core 0 and everything measured on
// core 1, so neither the scheduler's moves nor the other side's cache use
// enter the figures; the session and its floors see the same placement.
bool g_pinned = false;
void PinTo(pthread_t thread, int core) {
  if (!g_pinned) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  pthread_setaffinity_np(thread, sizeof set, &set);
}

bool Elapsed(std::chrono::steady_clock::time_point since, double seconds) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count() >= seconds;
}

// Stops the viewer asking for updates (it believes the host pushes them) and
// waits until every update the host sent has been read.
bool Pause(protocol::ClientConnection& session, hostsim::HostSimulator& host) {
  session.state().SetViewLevel(2);
  uint64_t last = ~0ull;
  for (int i = 0; i < 2000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const uint64_t sent = host.stats().updatesSent;
    if (sent == last && session.updates().updatesHandled() == sent) return true;
    last = sent;
  }
  return false;
}

// The viewer asks for the next update as soon as it has read one.
void Resume(protocol::ClientConnection& session) {
  session.state().SetViewLevel(1);
  session.state().TakeOneShotUpdateRequest();
  session.SendAppropriateFramebufferUpdateRequest();
}

void ConnectLoopback(transport::Socket& client, transport::Socket& server) {
  if (!relaysim::ConnectLoopbackPair(client, server)) {
    std::fprintf(stderr, "loopback connection failed\n");
    std::exit(1);
  }
}

// (a) The receiver's CPU for one framed update over plain loopback: the
// 4-byte length and the bytes, read as the viewer reads a frame.
double PlainReceiveCpu(const std::vector<uint8_t>& update) {
  transport::Socket client, server;
  ConnectLoopback(client, server);
  std::vector<uint8_t> framed(4 + update.size());
  StoreLE32(framed.data(), uint32_t(update.size()));
  std::memcpy(framed.data() + 4, update.data(), update.size());
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop && client.SendExact(framed.data(), framed.size())) {
    }
  });
  PinTo(sender.native_handle(), 0);
  std::vector<uint8_t> buffer(update.size());
  uint8_t head[4];
  uint64_t n = 0;
  const double cpu0 = ThreadCpu();
  const auto t0 = std::chrono::steady_clock::now();
  while (!Elapsed(t0, kFloorSeconds)) {
    if (!server.RecvExact(head, 4) || !server.RecvExact(buffer.data(), LoadLE32(head))) break;
    ++n;
  }
  const double cpu = ThreadCpu() - cpu0;
  stop = true;
  server.Close();  // ends the sender's blocked send
  sender.join();
  return n ? cpu / double(n) : 0;
}

// (b) AES-CFB decryption of the same number of bytes.
double DecryptCpu(size_t bytes) {
  transport::SessionCipher cipher;
  cipher.CreateSessionKey();
  std::vector<uint8_t> in(bytes, 0x5A), out(bytes);
  uint64_t n = 0;
  const double cpu0 = ThreadCpu();
  const auto t0 = std::chrono::steady_clock::now();
  while (!Elapsed(t0, kFloorSeconds)) {
    cipher.Decrypt(in.data(), out.data(), bytes);
    ++n;
  }
  return (ThreadCpu() - cpu0) / double(n);
}

// (c) The decoders alone on the same update from memory, after the warm-up
// updates the session also decodes first.
double DecodeOnlyCpu(const hostsim::ReplaySequence& seq) {
  fb::Framebuffer framebuffer;
  framebuffer.CreateLocalFramebuffer(kWidth, kHeight);
  fb::RectangleDecoder decoder(framebuffer);
  decoder.SetPixelFormat(seq.format);
  auto decode = [&](const std::vector<uint8_t>& update) {
    fb::MemoryInStream in(update);
    uint8_t head[16];
    in.ReadExact(head, 4);
    const uint16_t rects = LoadBE16(head + 2);
    for (uint16_t i = 0; i < rects; ++i) {
      in.ReadExact(head, 16);
      decoder.DecodeRectangle(fb::RectHeader::Parse(head, true), in);
    }
  };
  for (const auto& u : seq.warmup) decode(u);
  uint64_t n = 0;
  const double cpu0 = ThreadCpu();
  const auto t0 = std::chrono::steady_clock::now();
  while (!Elapsed(t0, kFloorSeconds)) decode(seq.Update(seq.warmup.size() + n++));
  return (ThreadCpu() - cpu0) / double(n);
}

struct SessionResult {
  double viewerCpu = 0;  // per update
  double hostCpu = 0;    // per update, not counted
  double updatesPerSecond = 0;
  bool ok = false;
};

// A whole session against the replaying host; the viewer's update thread
// asks for the next update as soon as it has read one, and the measuring
// thread sleeps meanwhile.
SessionResult RunSession(std::shared_ptr<const hostsim::ReplaySequence> seq,
                         const std::function<void()>& between) {
  SessionResult result;
  platform::HeadlessEntryLoop unusedLoop;
  hostsim::HostConfig config;
  config.width = kWidth;
  config.height = kHeight;
  config.replay = seq;
  bench::ReplaySession rig(config, &unusedLoop);
  protocol::ClientConnection& session = rig.session();
  hostsim::HostSimulator& host = rig.host();
  rig.Start();
  PinTo(rig.hostThread().native_handle(), 0);
  // The warm-up updates first.
  bool ok = rig.WaitHandled(seq->warmup.size()) && Pause(session, host);
  clockid_t hostClock;
  pthread_getcpuclockid(rig.hostThread().native_handle(), &hostClock);
  result.viewerCpu = result.hostCpu = 1e300;
  for (int round = 0; ok && round < kRounds; ++round) {
    // The floors of this round, while the session waits.
    between();
    const uint64_t first = session.updates().updatesHandled();
    const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double host0 = CpuSeconds(hostClock);
    const auto t0 = std::chrono::steady_clock::now();
    Resume(session);
    std::this_thread::sleep_for(std::chrono::duration<double>(kSessionSeconds));
    ok = Pause(session, host);
    // The pause's tail (at most a few updates after the sleep) is in both the
    // count and the time.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double hostCpu = CpuSeconds(hostClock) - host0;
    const double viewerCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0 - hostCpu;
    const double updates = double(session.updates().updatesHandled() - first);
    if (updates <= 0) {
      ok = false;
      break;
    }
    // The least disturbed round counts, as for the floors.
    if (viewerCpu / updates < result.viewerCpu) {
      result.viewerCpu = viewerCpu / updates;
      result.hostCpu = hostCpu / updates;
      result.updatesPerSecond = updates / seconds;
    }
  }
  result.ok = ok;
  if (!ok) std::fprintf(stderr, "the session stopped taking updates\n");
  rig.Stop();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Everything measured (this thread, and the viewer threads it starts)
  // runs on core 1.
  if (std::thread::hardware_concurrency() >= 2) {
    g_pinned = true;
    PinTo(pthread_self(), 1);
  }
  // An optional argument picks the cases whose name contains it.
  const char* filter = argc > 1 ? argv[1] : "";
  ::signal(SIGPIPE, SIG_IGN);
  auto dir = std::filesystem::temp_directory_path() / "zarvik_bench_session/";
  std::filesystem::create_directories(dir);
  ::setenv("ZARVIK_DATA_DIR", dir.c_str(), 1);
  ::setenv("ZARVIK_REGISTRY", (dir / "registry").c_str(), 1);
  Log::Get().SetLevel(-2);

  const fb::PixelFormat format = fb::PixelFormat::TrueColour32();
  struct Image {
    const char* name;
    enc::Image image;
  } images[] = {{"desktop", enc::MakeDesktopImage(kWidth, kHeight)},
                {"photo", enc::MakePhotoImage(kWidth, kHeight)}};
  struct Encoding {
    const char* name;
    int32_t number;
  } encodings[] = {
      {"Raw", fb::kEncodingRaw}, {"ZRLE", fb::kEncodingZRLE}, {"Tight", fb::kEncodingTight}};

  struct Verdict {
    std::string name;
    double ratio;
  };
  std::vector<Verdict> verdicts;
  std::printf("%-14s %9s %11s %9s %9s %9s %9s %11s %9s %7s\n", "case", "wire KB", "viewer ms",
              "floor ms", "(a) recv", "(b) AES", "(c) dec", "updates/s", "host ms", "ratio");
  for (const Encoding& e : encodings) {
    for (const Image& img : images) {
      const std::string name = std::string(e.name) + "/" + img.name;
      if (!std::strstr(name.c_str(), filter)) continue;
      auto seq = hostsim::ReplaySequence::Encode({img.image}, e.number, format, true);
      const auto& update = seq->frames[0];
      double decode = 1e300, decrypt = 1e300, receive = 1e300;
      const SessionResult s = RunSession(seq, [&] {
        decode = std::min(decode, DecodeOnlyCpu(*seq));
        decrypt = std::min(decrypt, DecryptCpu(update.size()));
        receive = std::min(receive, PlainReceiveCpu(update));
      });
      if (!s.ok) {
        std::printf("%-14s session failed\n", name.c_str());
        verdicts.push_back({name, std::nan("")});
        continue;
      }
      const double floor = receive + decrypt + decode;
      const double ratio = s.viewerCpu / floor;
      std::printf("%-14s %9.0f %11.3f %9.3f %9.3f %9.3f %9.3f %11.1f %9.3f %7.2f\n", name.c_str(),
                  double(update.size()) / 1024.0, s.viewerCpu * 1e3, floor * 1e3, receive * 1e3,
                  decrypt * 1e3, decode * 1e3, s.updatesPerSecond, s.hostCpu * 1e3, ratio);
      std::fflush(stdout);
      verdicts.push_back({name, ratio});
    }
  }
  std::printf("\n");
  for (const Verdict& v : verdicts)
    bench::ReportTarget("session " + v.name, v.ratio, "x floor", bench::Goal::AtMost, 1.25);
  return 0;
}
