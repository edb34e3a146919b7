// A 1 GiB file over loopback through the transfer modules, against the
// transport's own throughput with 64 KiB frames in the same run (three
// rounds of the three, each figure the best of its rounds, every round
// printed).
//   bench_transfer [DIR] [MiB]   (DIR: where the files go, default /tmp)
// The client module sends to a host end that writes to disk; the server
// module receives from a host end and writes to disk.  Each run prints its
// speed, the process's peak RSS growth (reset before each run), which stays
// flat when nothing buffers a file, and how busy each end's thread was: the
// end near 100 % is the one that sets the pace.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "zarvik/bench/bench_target.h"
#include "zarvik/relaysim/listen_socket.h"
#include "zarvik/transfer/transfer.h"

using namespace zarvik;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

long PeakRssKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

int FreePort() {
  transport::Socket s;
  return relaysim::OpenListener(s, "127.0.0.1", 0, 1);  // closed again at once
}

double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The transport alone: keyed blastsocks, 64 KiB framed messages.
double TransportMiBps(uint64_t bytes) {
  transport::blastsock a, b;
  transport::Socket listener;
  uint16_t port = relaysim::OpenListener(listener, "127.0.0.1", 0, 1);
  auto acceptor = std::async(std::launch::async, [&] {
    return listener.Accept(b, nullptr, nullptr) &&
           b.CryptInit(transport::BLASTSOCK_CRYPT_CREATEAESKEY, nullptr, nullptr);
  });
  auto pair = transport::RsaKeyPair::Generate();
  if (!a.Create(SOCK_STREAM) || !a.Connect("127.0.0.1", port) ||
      !a.CryptInit(transport::BLASTSOCK_CRYPT_RECVAESKEY, nullptr, &*pair) || !acceptor.get())
    return 0;
  std::vector<uint8_t> out(64 * 1024, 0x5A), in(64 * 1024);
  auto start = Clock::now();
  auto sender = std::async(std::launch::async, [&] {
    for (uint64_t done = 0; done < bytes; done += out.size())
      if (!a.SendExact(out.data(), out.size(), true)) return false;
    return true;
  });
  for (uint64_t done = 0; done < bytes; done += in.size())
    if (!b.RecvExact(in.data(), in.size(), true)) return 0;
  if (!sender.get()) return 0;
  return double(bytes) / (1 << 20) / Seconds(start);
}

// The source file is on disk before any run starts (it stays in the page
// cache for reading): no run pays for writing back another's dirty pages.
void WriteFile(const fs::path& path, uint64_t size) {
  {
    std::ofstream out(path, std::ios::binary);
    std::vector<uint64_t> block(1 << 17);
    uint64_t x = 88172645463325252ull;
    for (uint64_t done = 0; done < size; done += block.size() * 8) {
      for (auto& v : block) x ^= x << 13, x ^= x >> 7, x ^= x << 17, v = x;
      out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
    }
  }
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd >= 0) ::fsync(fd), ::close(fd);
}

void* Load(const char* name) {
  std::string path = std::string(ZARVIK_PROGRAM_DIR) + "/" + name + ".so";
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) std::fprintf(stderr, "bench_transfer: %s\n", ::dlerror());
  return h;
}

std::unique_ptr<transfer::Link> HostLink(const std::string& text) {
  std::string error;
  auto args = transfer::ParseTransferArguments(text, &error);
  auto link = transfer::Link::Open(*args, transfer::KeyRole::kCreatesKey, nullptr,
                                   std::chrono::seconds(20), &error);
  if (!link) std::fprintf(stderr, "bench_transfer: %s\n", error.c_str());
  return link;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base = argc > 1 ? argv[1] : "/tmp";
  uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  const uint64_t bytes = mib << 20;
  fs::path work = base / ("bench_transfer." + std::to_string(::getpid()));
  fs::create_directories(work / "src");
  fs::create_directories(work / "to host");
  fs::create_directories(work / "to module");
  WriteFile(work / "src" / "big.bin", bytes);

  void* client = Load("ZarvikFTClientDLL");
  void* server = Load("ZarvikFTServerDLL");
  if (!client || !server) return 1;
  using AddFileFn =
      void(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char*, const char*, const char*);
  auto clear = reinterpret_cast<void (*)()>(::dlsym(client, "ClearList"));
  auto add = reinterpret_cast<AddFileFn*>(::dlsym(client, "AddFile"));
  auto runClient = reinterpret_cast<void (*)(int, const char*)>(::dlsym(client, "RunFTClient"));
  auto runServer =
      reinterpret_cast<void (*)(int, const char*, const char*)>(::dlsym(server, "RunFTServer"));

  struct Best {
    double speed = 0;  // MiB/s
    long rssGrowthKiB = 0;
    bool ok = true;
  } transport, sent, received;
  auto note = [](Best& best, double speed, long rss, const transfer::Outcome* o) {
    best.speed = std::max(best.speed, speed);
    best.rssGrowthKiB = std::max(best.rssGrowthKiB, rss);
    if (o && !o->ok) best.ok = false;
  };
  // One transfer between a host end (on a thread of its own) and a module
  // (on this one), over a port of its own; what landed goes at once, so
  // its dirty pages are not written back while the next run runs.
  auto measure = [&](int round, const char* label, Best& best, const fs::path& landing,
                     const std::function<transfer::Outcome(int)>& hostEnd,
                     const std::function<void(int)>& moduleEnd) {
    const int port = FreePort();
    ResetPeakRss();
    const long before = PeakRssKiB();
    const auto start = Clock::now();
    double hostCpu = 0;
    auto host = std::async(std::launch::async, [&] {
      const double cpu = ThreadCpuSeconds();
      auto outcome = hostEnd(port);
      hostCpu = ThreadCpuSeconds() - cpu;
      return outcome;
    });
    const double moduleCpu0 = ThreadCpuSeconds();
    moduleEnd(port);
    const double moduleCpu = ThreadCpuSeconds() - moduleCpu0;
    const auto o = host.get();
    const double wall = Seconds(start);
    const double speed = double(bytes) / (1 << 20) / wall;
    const long rss = PeakRssKiB() - before;
    note(best, speed, rss, &o);
    std::printf(
        "round %d: %s %.0f MiB/s (%s), peak RSS growth %ld KiB, busy: module %.0f %%, "
        "host end %.0f %%\n",
        round, label, speed, o.ok ? "ok" : o.error.c_str(), rss, 100 * moduleCpu / wall,
        100 * hostCpu / wall);
    fs::remove_all(landing);
    fs::create_directories(landing);
  };
  // Rounds of all three, each figure the best of its rounds: on a virtual
  // machine whose memory the host takes back, the first touch of fresh
  // page-cache pages can cost several times the usual, by chance.
  const int rounds = 3;
  for (int round = 1; round <= rounds; ++round) {
    double t = TransportMiBps(bytes);
    note(transport, t, 0, nullptr);
    std::printf("round %d: transport (64 KiB frames) %.0f MiB/s\n", round, t);

    // Client module sends; the host end writes to disk.
    const std::string file = (work / "src" / "big.bin").string();
    clear();
    add(0x20, uint32_t(bytes), uint32_t(bytes >> 32), 0, 0, "big.bin", file.c_str(), "");
    measure(
        round, "client module -> host", sent, work / "to host",
        [&](int port) {
          auto link = HostLink("-l " + std::to_string(port));
          return link ? transfer::ReceiveFiles(*link, (work / "to host").string(), {})
                      : transfer::Outcome{};
        },
        [&](int port) { runClient(0, ("-c 127.0.0.1 " + std::to_string(port)).c_str()); });
    // Host end sends; the server module receives to disk.
    std::string error;
    const auto items = transfer::CollectLocal({file}, &error);
    measure(
        round, "host -> server module", received, work / "to module",
        [&](int port) {
          auto link = HostLink("-c 127.0.0.1 " + std::to_string(port));
          return link ? transfer::SendFiles(*link, items, {}) : transfer::Outcome{};
        },
        [&](int port) {
          runServer(1, ("-l " + std::to_string(port)).c_str(),
                    (work / "to module").string().c_str());
        });
  }
  std::printf("best of %d: transport %.0f, client module %.0f, server module %.0f MiB/s\n", rounds,
              transport.speed, sent.speed, received.speed);
  bool ok = transport.speed > 0 && sent.ok && received.ok;
  ok &= bench::ReportTarget("client module send vs transport", 100 * sent.speed / transport.speed,
                            "%", bench::Goal::AtLeast, 70);
  ok &= bench::ReportTarget("client module peak RSS growth", double(sent.rssGrowthKiB) / 1024,
                            "MiB", bench::Goal::AtMost, 64);
  ok &= bench::ReportTarget("server module receive vs transport",
                            100 * received.speed / transport.speed, "%", bench::Goal::AtLeast, 70);
  ok &= bench::ReportTarget("server module peak RSS growth", double(received.rssGrowthKiB) / 1024,
                            "MiB", bench::Goal::AtMost, 64);
  fs::remove_all(work);
  return ok ? 0 : 1;
}
