// A headless session over encrypted loopback against the host simulator,
// which answers every update request with a full-screen Raw 1920x1080 update.
// Reports updates per second and the viewer's CPU per update, and in the same
// run the CPU the decoder alone needs for the same bytes.  Target: transport,
// crypto, framing and locking add at most 50 % to the decode-only CPU.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "zarvik/bench/bench_target.h"
#include "zarvik/common/log.h"
#include "zarvik/encoders/encoder.h"
#include "zarvik/framebuffer/rectangle_decoder.h"
#include "zarvik/hostsim/host_simulator.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/relaysim/listen_socket.h"
#include "zarvik/transport/session_cipher.h"

using namespace zarvik;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kSeconds = 4.0;

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The view window: counts message 1027.
class CountingView : public platform::MessageTarget {
 public:
  bool Post(uint32_t message, uintptr_t, intptr_t) override {
    if (message != protocol::WM_REQUEST_UPDATE) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    ++posted_;
    cv_.notify_all();
    return true;
  }
  intptr_t Send(uint32_t, uintptr_t, intptr_t) override { return 0; }
  bool SetTimer(uintptr_t, unsigned) override { return true; }
  bool KillTimer(uintptr_t) override { return true; }
  bool WaitFor(uint64_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return posted_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t posted_ = 0;
};

void ConnectLoopback(transport::blastsock& client, transport::blastsock& server) {
  if (!relaysim::ConnectLoopbackPair(client, server)) {
    std::fprintf(stderr, "loopback connection failed\n");
    std::exit(1);
  }
}

// Decoder alone on the bytes of one full-screen update, repeated.
double DecodeOnlyCpuPerUpdate() {
  fb::PixelFormat pf = fb::PixelFormat::TrueColour32();
  enc::Image image = hostsim::HostSimulator::Desktop(kWidth, kHeight, 1);
  std::vector<uint8_t> bytes;
  enc::AppendRectHeader(0, 0, kWidth, kHeight, 0, bytes, true);
  enc::Encoder(pf).EncodeRect(0, image, {0, 0, kWidth, kHeight}, bytes);
  fb::Framebuffer framebuffer;
  framebuffer.CreateLocalFramebuffer(kWidth, kHeight);
  fb::RectangleDecoder decoder(framebuffer);
  decoder.SetPixelFormat(pf);
  int n = 0;
  double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSeconds / 2);
  while (std::chrono::steady_clock::now() < until) {
    fb::MemoryInStream in(bytes);
    uint8_t header[16];
    in.ReadExact(header, 16);
    decoder.DecodeRectangle(fb::RectHeader::Parse(header, true), in);
    ++n;
  }
  return (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start) / n;
}

// Decrypting the same number of bytes once, the least any encrypted session
// spends on an update (reported for reading the result, not a goal).
double DecryptCpuPerUpdate(size_t bytes) {
  transport::SessionCipher cipher;
  cipher.CreateSessionKey();
  std::vector<uint8_t> in(bytes, 0x5A), out(bytes);
  int n = 0;
  double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSeconds / 4);
  while (std::chrono::steady_clock::now() < until) {
    cipher.Decrypt(in.data(), out.data(), bytes);
    ++n;
  }
  return (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start) / n;
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  auto dir = std::filesystem::temp_directory_path() / "zarvik_bench_session/";
  std::filesystem::create_directories(dir);
  ::setenv("ZARVIK_DATA_DIR", dir.c_str(), 1);
  ::setenv("ZARVIK_REGISTRY", (dir / "registry").c_str(), 1);
  Log::Get().SetLevel(-2);

  const double decodeOnly = DecodeOnlyCpuPerUpdate();
  const double decryptOnly = DecryptCpuPerUpdate(size_t(kWidth) * kHeight * 4 + 20);

  CountingView view, frame;
  protocol::HeadlessSessionUi ui(&frame, &view);
  transport::SessionCipher cipher;
  cipher.CreateSessionKey();
  transport::RsaKeyPair unusedKeys;
  transport::blastsock host1, host2;
  hostsim::HostConfig config;
  config.authScheme = 1;
  config.width = kWidth;
  config.height = kHeight;
  config.alwaysFull = true;
  config.forcedEncoding = 0;  // Raw, whatever the viewer lists first
  hostsim::HostSimulator host(config);
  double hostCpu = 0, viewerCpu = 0;
  uint64_t updates = 0;
  double seconds = 0;
  {
    protocol::ClientConnection::Config cc;
    cc.ui = &ui;
    cc.keyPair = &unusedKeys;
    protocol::ClientConnection session(cc);
    ConnectLoopback(session.socket1(), host1);
    ConnectLoopback(session.socket2(), host2);
    for (auto* s : {&session.socket1(), &session.socket2(), &host1, &host2})
      s->CryptInit(transport::BLASTSOCK_CRYPT, &cipher, nullptr);
    session.options().colourCount = 0;  // the host's 32-bit format
    std::thread hostThread([&] { host.Serve(host1, host2); });
    session.RunProtocol();  // includes a fixed 500 ms pause of the sequence
    if (!view.WaitFor(1)) {
      std::fprintf(stderr, "no first update\n");
      return 1;
    }
    clockid_t hostClock;
    pthread_getcpuclockid(hostThread.native_handle(), &hostClock);
    double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    double host0 = CpuSeconds(hostClock);
    auto t0 = std::chrono::steady_clock::now();
    uint64_t done = 1;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() <
           kSeconds) {
      session.SendAppropriateFramebufferUpdateRequest();
      if (!view.WaitFor(++done)) {
        std::fprintf(stderr, "update %llu did not arrive\n", (unsigned long long)done);
        return 1;
      }
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    hostCpu = CpuSeconds(hostClock) - host0;
    viewerCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0 - hostCpu;
    updates = done - 1;
    session.SendQuit(false);
    session.StopReaders();
    hostThread.join();
  }
  const double perUpdate = viewerCpu / double(updates);
  std::printf("session: %llu full-screen Raw updates in %.2f s: %.1f updates/s\n",
              (unsigned long long)updates, seconds, double(updates) / seconds);
  std::printf("viewer CPU per update %.3f ms (host simulator %.3f ms, not counted)\n",
              perUpdate * 1e3, hostCpu / double(updates) * 1e3);
  std::printf("decode-only CPU per update %.3f ms\n", decodeOnly * 1e3);
  std::printf("AES-CFB decryption alone of the same bytes %.3f ms (for reference)\n",
              decryptOnly * 1e3);
  const double overhead = (perUpdate / decodeOnly - 1.0) * 100.0;
  bench::ReportTarget("session overhead over decode-only CPU (Raw 1920x1080, encrypted)", overhead,
                      "%", bench::Goal::AtMost, 50);
  return 0;
}
