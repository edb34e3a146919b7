// A long session for the sanitizers: the replaying host sends updates of
// mixed encodings, the desktop changes size back and forth (updates of the
// other size are encoded live in Hextile), the viewer sends keys, pointer
// moves and clipboard text, and the host sends bells, clipboard text,
// monitor counts, titles and cursor images between the updates.  At the end
// the viewer's framebuffer must equal the host's last replayed image, and the
// heap in use after the first minute must have grown by less than 5 MB.
//   soak_session [minutes]   (3 by default)
#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The AddressSanitizer runtime's count of the bytes its allocator has handed
// out and not had back.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "replay_session.h"
#include "zarvik/common/log.h"
#include "zarvik/encoders/test_images.h"
#include "zarvik/framebuffer/encodings.h"
#include "zarvik/hostsim/host_simulator.h"
#include "zarvik/hostsim/replay.h"
#include "zarvik/protocol/client_connection.h"

using namespace zarvik;

namespace {

constexpr int kWidth = 800, kHeight = 600;   // the replayed desktop
constexpr int kOtherW = 640, kOtherH = 400;  // the size it changes to
constexpr int kQuietTail = 40;               // last updates without commands

// Bytes of heap in use.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

size_t ResidentBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%lu %lu", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * size_t(sysconf(_SC_PAGESIZE));
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 3.0;
  if (!(minutes > 0)) {
    std::fprintf(stderr, "usage: soak_session [minutes]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  auto dir = std::filesystem::temp_directory_path() / "zarvik_soak_session/";
  std::filesystem::create_directories(dir);
  ::setenv("ZARVIK_DATA_DIR", dir.c_str(), 1);
  ::setenv("ZARVIK_REGISTRY", (dir / "registry").c_str(), 1);
  Log::Get().SetLevel(-2);

  const std::vector<enc::Image> images = {
      enc::MakeDesktopImage(kWidth, kHeight), enc::MakePhotoImage(kWidth, kHeight),
      enc::MakeTextImage(kWidth, kHeight), hostsim::HostSimulator::Desktop(kWidth, kHeight, 7),
      enc::MakePhotoImage(kWidth, kHeight)};
  const std::vector<int32_t> encodings = {fb::kEncodingRaw, fb::kEncodingZRLE, fb::kEncodingTight,
                                          fb::kEncodingZlib, fb::kEncodingHextile};
  const fb::PixelFormat format = fb::PixelFormat::TrueColour32();

  hostsim::HostConfig config;
  config.width = kWidth;
  config.height = kHeight;
  config.replay = hostsim::ReplaySequence::Encode(images, encodings, format, true);
  // Updates of the other size are encoded live; Hextile keeps them clear of
  // the compressed streams the replayed updates use.
  config.forcedEncoding = fb::kEncodingHextile;
  bench::ReplaySession rig(config);
  protocol::ClientConnection* session = &rig.session();
  hostsim::HostSimulator& host = rig.host();
  // The soak asks for each update itself: the viewer believes the host pushes
  // them (view level 2), while the host only answers requests.
  session->state().SetViewLevel(2);
  session->state().TakeOneShotUpdateRequest();
  rig.Start();

  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const double total = minutes * 60.0;
  // The baseline is taken after the first minute, or after a third of a
  // shorter run.
  const double baselineAt = std::min(60.0, total / 3);
  size_t heapBaseline = 0, rssBaseline = 0;
  bool haveBaseline = false;
  uint64_t updates = 0, commands = 0, inputs = 0, resizes = 0, failures = 0;
  bool ok = rig.WaitHandled(1);
  uint64_t seen = 1;
  bool otherSize = false;
  int quiet = 0;
  const char* kCommands[] = {"bell",           "clipboard soak text from the host",
                             "monitors 2",     "title driver",
                             "cursor 1 32512", "title gdi",
                             "monitors 1"};
  for (uint64_t i = 0; ok; ++i) {
    const bool ending = elapsed() >= total;
    if (ending && !otherSize) ++quiet;
    if (quiet > kQuietTail) break;
    if (!haveBaseline && elapsed() >= baselineAt) {
      heapBaseline = HeapInUse();
      rssBaseline = ResidentBytes();
      haveBaseline = true;
    }
    if (!ending && i % 7 == 3) {
      const uint32_t keysym = 0x61 + uint32_t(i % 26);
      session->SendKeyEvent(true, 0, keysym);
      session->SendKeyEvent(false, 0, keysym);
      session->SendPointerEvent(uint8_t(i & 1), int(i % kOtherW), int(i % kOtherH));
      if (i % 21 == 3) session->SendClientCutText("soak clipboard " + std::to_string(i));
      ++inputs;
    }
    if (!ending && i % 11 == 5) {
      const std::string answer = host.Command(kCommands[(i / 11) % std::size(kCommands)]);
      if (answer != "ok") {
        std::fprintf(stderr, "command failed: %s\n", answer.c_str());
        ++failures;
      }
      ++commands;
    }
    // The desktop changes size every 60 updates and back 20 later; the
    // change ends with a final size change back before the quiet end.
    if ((!ending && i % 60 == 30) || (otherSize && (i % 60 == 50 || ending))) {
      otherSize = !otherSize;
      const std::string size = otherSize ? std::to_string(kOtherW) + "x" + std::to_string(kOtherH)
                                         : std::to_string(kWidth) + "x" + std::to_string(kHeight);
      if (host.Command("desksize " + size) != "ok") ++failures;
      ++resizes;
      // Its update is counted too.
      ok = rig.WaitHandled(++seen);
    }
    session->SendAppropriateFramebufferUpdateRequest();
    ok = ok && rig.WaitHandled(++seen);
    ++updates;
  }
  if (!ok) {
    std::fprintf(stderr, "soak: update %llu did not arrive\n", (unsigned long long)seen);
    ++failures;
  }
  // Every update the host sent (the size changes' too) has been drawn.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto handled = [&] { return session->updates().updatesHandled(); };
  while (ok && handled() != host.stats().updatesSent + resizes &&
         std::chrono::steady_clock::now() < settle)
    rig.WaitHandled(handled() + 1);
  if (handled() != host.stats().updatesSent + resizes) {
    std::fprintf(stderr, "soak: the viewer drew %llu updates, the host sent %llu\n",
                 (unsigned long long)handled(),
                 (unsigned long long)(host.stats().updatesSent + resizes));
    ++failures;
  }
  const double seconds = elapsed();
  const size_t heapEnd = HeapInUse(), rssEnd = ResidentBytes();
  const uint64_t replayed = host.stats().replayed;
  const std::vector<uint32_t> shown = session->framebuffer().Snapshot();
  const std::vector<uint32_t>& expected = images[(replayed - 1) % images.size()].pixels;
  const bool same = shown == expected;
  if (!same) {
    // What the viewer shows instead, to tell a late update from a wrong one.
    size_t differing = 0;
    for (size_t p = 0; p < std::min(shown.size(), expected.size()); ++p)
      differing += shown[p] != expected[p];
    std::printf(
        "soak: %zu of %zu pixels differ (framebuffer %zu pixels); updates read %llu, "
        "awaited %llu, host updates %llu\n",
        differing, expected.size(), shown.size(), (unsigned long long)handled(),
        (unsigned long long)seen, (unsigned long long)host.stats().updatesSent.load());
    for (size_t k = 0; k < images.size(); ++k)
      if (shown == images[k].pixels) std::printf("soak: it shows image %zu\n", k);
  }

  rig.Stop();

  const double growth = double(heapEnd) - double(heapBaseline);
  std::printf(
      "soak: %.0f s, %llu updates (%llu replayed, last in encoding %d), %llu resizes, "
      "%llu host commands, %llu input rounds\n",
      seconds, (unsigned long long)updates, (unsigned long long)replayed,
      host.stats().lastEncoding.load(), (unsigned long long)resizes, (unsigned long long)commands,
      (unsigned long long)inputs);
  std::printf("soak: heap in use %.2f MB after %.0f s, %.2f MB at the end: %+.2f MB\n",
              double(heapBaseline) / 1e6, baselineAt, double(heapEnd) / 1e6, growth / 1e6);
  std::printf("soak: resident %.1f MB after %.0f s, %.1f MB at the end\n",
              double(rssBaseline) / 1e6, baselineAt, double(rssEnd) / 1e6);
  std::printf("soak: viewer framebuffer %s the host's last image\n",
              same ? "equals" : "DIFFERS FROM");
  const bool memoryOk = growth < 5e6;
  std::printf("soak: %s\n", failures == 0 && same && memoryOk ? "passed" : "FAILED");
  return failures == 0 && same && memoryOk ? 0 : 1;
}
