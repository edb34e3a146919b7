// Framed encrypted throughput over a loopback socket pair, against the two
// floors measured in the same run: AES-128-CFB alone on the same bytes in
// memory, and the same framed loopback traffic without the cipher.
//
// Goals, each against figures of the same run:
// - a 16-byte message end to end costs at most 1.3 times the same framed
//   message over plain loopback (what the cipher and blastsock add to a key
//   or pointer event);
// - 64 KiB messages reach at least 90 % of the serial floor
//   1 / (1 / AES + 1 / plain): the rate at which one stream could move the
//   bytes if encryption and the plain transfer took turns, AES being the
//   slower of the two cipher directions (the sender encrypts every byte and
//   the receiver decrypts it).
//
// Every figure is end to end: the sender's clock stops only when the receiver
// thread has taken the last message of a batch.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "zarvik/bench/bench_target.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/relaysim/listen_socket.h"
#include "zarvik/transport/aes_cfb.h"
#include "zarvik/transport/blastsock.h"

namespace {

using zarvik::transport::AesCfb;
using zarvik::transport::blastsock;
using zarvik::transport::BLASTSOCK_CRYPT;
using zarvik::transport::SessionCipher;
using zarvik::transport::Socket;

// Throughput per benchmark name, bytes per second, and time per message.
std::map<std::string, double> g_bytesPerSecond;
std::map<std::string, double> g_secondsPerMessage;

void Connect(blastsock& client, blastsock& server) {
  if (!zarvik::relaysim::ConnectLoopbackPair(client, server)) {
    std::fprintf(stderr, "loopback connect failed\n");
    std::exit(1);
  }
  // The session switches Nagle's algorithm off on its peer sockets.
  int one = 1;
  client.SetSockOpt(IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  server.SetSockOpt(IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

size_t BatchFor(size_t size) {
  // About 32 MiB per batch, between 256 and 300000 messages, so the one wait
  // per batch does not show in the result and a run stays short.
  return std::clamp<size_t>((32u << 20) / size, 256, 300000);
}

// Sends batches of framed messages; a receiver thread takes them one
// RecvExact each.  `encrypted` selects blastsock with the cipher, otherwise
// the same framing is built by hand over the plain socket.
void RunFramed(benchmark::State& state, bool encrypted, const std::string& name) {
  const size_t size = static_cast<size_t>(state.range(0));
  const size_t batch = BatchFor(size);
  blastsock client, server;
  Connect(client, server);
  SessionCipher cipher;
  std::vector<uint8_t> key(16, 0x4B), iv(16, 0x49);
  cipher.SetKeyAndIv(key.data(), iv.data());
  if (encrypted) {
    client.CryptInit(BLASTSOCK_CRYPT, &cipher, nullptr);
    server.CryptInit(BLASTSOCK_CRYPT, &cipher, nullptr);
  }
  std::vector<uint8_t> message(size, 0x5C);
  std::vector<uint8_t> framedPlain(4 + size, 0x5C);
  zarvik::StoreLE32(framedPlain.data(), static_cast<uint32_t>(size));

  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> wanted{0};
  std::atomic<bool> failed{false};
  std::thread receiver([&] {
    std::vector<uint8_t> buffer(size);
    uint8_t header[4];
    uint64_t count = 0;
    for (;;) {
      uint64_t target = wanted.load();
      while (target == count) {
        wanted.wait(target);
        target = wanted.load();
      }
      if (target == ~uint64_t{0}) return;
      for (; count < target; ++count) {
        bool ok = encrypted ? server.RecvExact(buffer.data(), size, true)
                            : server.Socket::RecvExact(header, 4) &&
                                  server.Socket::RecvExact(buffer.data(), zarvik::LoadLE32(header));
        if (!ok) {
          failed = true;
          received = ~uint64_t{0};
          received.notify_all();
          return;
        }
      }
      received.store(count);
      received.notify_all();
    }
  });

  uint64_t sent = 0;
  double seconds = 0;
  double best = 1e300;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    wanted.store(sent + batch);
    wanted.notify_all();
    for (size_t i = 0; i < batch; ++i) {
      bool ok = encrypted ? client.SendExact(message.data(), size, true)
                          : client.Socket::SendExact(framedPlain.data(), framedPlain.size());
      if (!ok) {
        state.SkipWithError("send failed");
        break;
      }
    }
    sent += batch;
    for (uint64_t got = received.load(); got < sent; got = received.load()) {
      received.wait(got);
    }
    if (failed) state.SkipWithError("receive failed");
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    state.SetIterationTime(elapsed.count());
    seconds += elapsed.count();
    best = std::min(best, elapsed.count());
  }
  wanted.store(~uint64_t{0});
  wanted.notify_all();
  receiver.join();
  double bytes = static_cast<double>(sent) * static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["us_per_msg"] = seconds / static_cast<double>(sent) * 1e6;
  // The machine is shared: the best batch is the figure least disturbed by
  // other work.  The floors are taken the same way.
  g_bytesPerSecond[name] = static_cast<double>(batch) * static_cast<double>(size) / best;
  g_secondsPerMessage[name] = best / static_cast<double>(batch);
}

void BM_FramedEncrypted(benchmark::State& state) {
  RunFramed(state, true, "encrypted/" + std::to_string(state.range(0)));
}

void BM_FramedPlain(benchmark::State& state) {
  RunFramed(state, false, "plain/" + std::to_string(state.range(0)));
}

// AES-128-CFB alone: each message restarted from the IV, as on the wire.
void RunCipher(benchmark::State& state, AesCfb::Direction direction, const std::string& name) {
  const size_t size = static_cast<size_t>(state.range(0));
  AesCfb cfb(direction);
  std::vector<uint8_t> key(16, 0x4B), iv(16, 0x49);
  cfb.SetKey(key.data(), iv.data());
  std::vector<uint8_t> in(size, 0x5C), out(size);
  const size_t batch = BatchFor(size);
  double best = 1e300;
  uint64_t count = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < batch; ++i) {
      cfb.Restart();
      cfb.Process(in.data(), out.data(), size);
      benchmark::DoNotOptimize(out.data());
    }
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    state.SetIterationTime(elapsed.count());
    best = std::min(best, elapsed.count());
    count += batch;
  }
  state.SetBytesProcessed(static_cast<int64_t>(count * size));
  g_bytesPerSecond[name] = static_cast<double>(batch) * static_cast<double>(size) / best;
}

void BM_CipherEncrypt(benchmark::State& state) {
  RunCipher(state, AesCfb::Direction::kEncrypt, "encrypt/" + std::to_string(state.range(0)));
}

void BM_CipherDecrypt(benchmark::State& state) {
  RunCipher(state, AesCfb::Direction::kDecrypt, "decrypt/" + std::to_string(state.range(0)));
}

constexpr int64_t kSizes[] = {65536, 4096, 16};

void Register() {
  for (int64_t size : kSizes) {
    benchmark::RegisterBenchmark("FramedEncrypted", BM_FramedEncrypted)
        ->Arg(size)
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FramedPlain", BM_FramedPlain)
        ->Arg(size)
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CipherEncrypt", BM_CipherEncrypt)
        ->Arg(size)
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CipherDecrypt", BM_CipherDecrypt)
        ->Arg(size)
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  using zarvik::bench::Goal;
  using zarvik::bench::ReportTarget;
  const double mib = 1024.0 * 1024.0;
  for (int64_t size : kSizes) {
    std::string s = std::to_string(size);
    std::printf(
        "size %s: encrypted %.1f MiB/s (%.3f us/msg), plain %.1f MiB/s (%.3f us/msg), "
        "AES-CFB encrypt %.1f MiB/s, decrypt %.1f MiB/s\n",
        s.c_str(), g_bytesPerSecond["encrypted/" + s] / mib,
        g_secondsPerMessage["encrypted/" + s] * 1e6, g_bytesPerSecond["plain/" + s] / mib,
        g_secondsPerMessage["plain/" + s] * 1e6, g_bytesPerSecond["encrypt/" + s] / mib,
        g_bytesPerSecond["decrypt/" + s] / mib);
  }
  // A figure that was not measured (a filtered run) counts as missed.
  for (const char* key : {"encrypted/65536", "plain/65536", "encrypt/65536", "decrypt/65536"}) {
    if (!g_bytesPerSecond.count(key)) g_bytesPerSecond[key] = std::nan("");
  }
  for (const char* key : {"encrypted/16", "plain/16"}) {
    if (!g_secondsPerMessage.count(key)) g_secondsPerMessage[key] = std::nan("");
  }
  const std::string big = "65536";
  const double aes =
      std::min(g_bytesPerSecond["encrypt/" + big], g_bytesPerSecond["decrypt/" + big]);
  const double plain = g_bytesPerSecond["plain/" + big];
  const double serialFloor = 1.0 / (1.0 / aes + 1.0 / plain);
  const double ratio = g_bytesPerSecond["encrypted/" + big] / serialFloor;
  std::printf("64 KiB serial floor 1/(1/AES + 1/plain) = %.1f MiB/s (AES %.1f, plain %.1f)\n",
              serialFloor / mib, aes / mib, plain / mib);
  const double small = g_secondsPerMessage["encrypted/16"] / g_secondsPerMessage["plain/16"];
  std::printf("16 B message: encrypted %.3f us, plain framed %.3f us\n",
              g_secondsPerMessage["encrypted/16"] * 1e6, g_secondsPerMessage["plain/16"] * 1e6);
  bool ok = true;
  ok &= ReportTarget("64KiB framed encrypted vs serial floor 1/(1/AES+1/plain)", ratio * 100, "%",
                     Goal::AtLeast, 90);
  ok &= ReportTarget("16B framed encrypted message vs plain framed message", small, "x plain",
                     Goal::AtMost, 1.3);
  (void)ok;  // the verdict is in the target lines
  return 0;
}
