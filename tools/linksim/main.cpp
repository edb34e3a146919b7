// linksim: a TCP forwarder that puts a slow, faulty link between a client
// (the viewer) and a target (hostsim).
//   linksim --listen PORT --target HOST:PORT [--delay D] [--rate R]
//           [--queue SIZE] [--jitter D] [--control PORT]
// PORT 0: the kernel chooses.  --delay and --jitter apply to each direction
// (e.g. 50ms, 1s), --rate is the link's bandwidth in each direction (20mbit,
// 512kbit; 0 or none: no limit), --queue the bottleneck queue of each
// direction (256k by default).  The control port takes the commands of
// LinkSimulator, one a line.
// Once listening linksim prints one readiness line on the standard output:
//   linksim: ready port=40001 control=40002
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zarvik/linksim/link_simulator.h"
#include "zarvik/linksim/link_values.h"

using namespace zarvik::linksim;

namespace {

LinkSimulator* g_simulator = nullptr;

void OnSignal(int) {
  if (g_simulator) g_simulator->Stop();
}

int Usage() {
  std::fprintf(stderr,
               "usage: linksim --listen PORT --target HOST:PORT [--delay D] [--rate R] "
               "[--queue SIZE] [--jitter D] [--control PORT]\n");
  return 2;
}

bool ParsePort(const std::string& text, long& port) {
  char* end = nullptr;
  port = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && !*end && port >= 0 && port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  LinkConfig config;
  long listenPort = -1, controlPort = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string v = argv[++i];
    if (a == "--listen") {
      if (!ParsePort(v, listenPort)) return Usage();
    } else if (a == "--control") {
      if (!ParsePort(v, controlPort)) return Usage();
    } else if (a == "--target") {
      const auto colon = v.rfind(':');
      long port = 0;
      if (colon == std::string::npos || !ParsePort(v.substr(colon + 1), port) || port == 0)
        return Usage();
      config.targetHost = v.substr(0, colon);
      config.targetPort = uint16_t(port);
    } else if (a == "--delay" || a == "--jitter") {
      auto d = ParseDuration(v);
      if (!d) return Usage();
      (a == "--delay" ? config.delay : config.jitter) = *d;
    } else if (a == "--rate") {
      auto r = ParseRate(v);
      if (!r) return Usage();
      config.rateBits = *r;
    } else if (a == "--queue") {
      auto q = ParseSize(v);
      if (!q) return Usage();
      config.queueBytes = *q;
    } else {
      return Usage();
    }
  }
  if (listenPort < 0 || config.targetPort == 0) return Usage();

  LinkSimulator simulator(config);
  if (!simulator.Listen(uint16_t(listenPort), int(controlPort))) {
    std::fprintf(stderr, "linksim: cannot listen on port %ld or control port %ld\n", listenPort,
                 controlPort);
    return 1;
  }
  g_simulator = &simulator;
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  std::fprintf(stderr, "linksim: 127.0.0.1:%u -> %s:%u\n", simulator.listenPort(),
               config.targetHost.c_str(), config.targetPort);
  std::string ready = "linksim: ready port=" + std::to_string(simulator.listenPort());
  if (controlPort >= 0) ready += " control=" + std::to_string(simulator.controlPort());
  ready += "\n";
  (void)!::write(1, ready.data(), ready.size());
  simulator.Run();
  g_simulator = nullptr;
  return 0;
}
