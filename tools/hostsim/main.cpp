// hostsim: serves QFP sessions as the host would.
//   hostsim --listen PORT [options]          accept the viewer (direct type)
//   hostsim --connect HOST:PORT [options]    connect to the viewer (reverse type)
// Options: --password TEXT, --scheme 0|1|2, --version M.N, --size WxH,
//          --name TEXT, --no-copyrect, --full, --record FILE, --once
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zarvik/hostsim/host_simulator.h"
#include "zarvik/transport/blastsock.h"

using namespace zarvik;

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: hostsim (--listen PORT | --connect HOST:PORT) [--password TEXT] "
               "[--scheme 0|1|2] [--version M.N] [--size WxH] [--name TEXT] [--no-copyrect] "
               "[--full] [--record FILE] [--once]\n");
}

bool ServeOne(hostsim::HostConfig config, transport::blastsock& s1, transport::blastsock& s2) {
  // The host creates the session key on each peer socket.
  if (!s1.CryptInit(transport::BLASTSOCK_CRYPT_CREATEAESKEY, nullptr, nullptr) ||
      !s2.CryptInit(transport::BLASTSOCK_CRYPT_CREATEAESKEY, nullptr, nullptr)) {
    std::fprintf(stderr, "hostsim: key exchange failed\n");
    return false;
  }
  hostsim::HostSimulator host(std::move(config));
  host.Serve(s1, s2);
  std::fprintf(stderr, "hostsim: session ended, %llu updates sent\n",
               static_cast<unsigned long long>(host.stats().updatesSent.load()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  hostsim::HostConfig config;
  int listenPort = -1;
  std::string connectHost;
  int connectPort = -1;
  bool once = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--listen") {
      listenPort = std::atoi(next().c_str());
    } else if (a == "--connect") {
      std::string v = next();
      auto colon = v.rfind(':');
      if (colon == std::string::npos) return Usage(), 2;
      connectHost = v.substr(0, colon);
      connectPort = std::atoi(v.c_str() + colon + 1);
    } else if (a == "--password") {
      config.password = next();
    } else if (a == "--scheme") {
      config.authScheme = std::atoi(next().c_str());
    } else if (a == "--version") {
      if (std::sscanf(next().c_str(), "%d.%d", &config.major, &config.minor) != 2)
        return Usage(), 2;
    } else if (a == "--size") {
      int w = 0, h = 0;
      if (std::sscanf(next().c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || w > 65535 ||
          h > 65535)
        return Usage(), 2;
      config.width = uint16_t(w);
      config.height = uint16_t(h);
    } else if (a == "--name") {
      config.name = next();
    } else if (a == "--no-copyrect") {
      config.useCopyRect = false;
    } else if (a == "--full") {
      config.alwaysFull = true;
    } else if (a == "--record") {
      config.recordPath = next();
    } else if (a == "--once") {
      once = true;
    } else {
      Usage();
      return 2;
    }
  }
  if (listenPort < 0 && connectPort < 0) return Usage(), 2;

  if (connectPort >= 0) {
    transport::blastsock s1, s2;
    if (!s1.Create() || !s1.Connect(connectHost, connectPort) || !s2.Create() ||
        !s2.Connect(connectHost, connectPort)) {
      std::fprintf(stderr, "hostsim: cannot connect to %s:%d\n", connectHost.c_str(), connectPort);
      return 1;
    }
    return ServeOne(config, s1, s2) ? 0 : 1;
  }

  transport::Socket listener;
  if (!listener.Create() || !listener.Bind(listenPort, "127.0.0.1") || !listener.Listen(5)) {
    std::fprintf(stderr, "hostsim: cannot listen on port %d\n", listenPort);
    return 1;
  }
  std::fprintf(stderr, "hostsim: listening on 127.0.0.1:%d\n", listenPort);
  do {
    transport::blastsock s1, s2;
    if (!listener.Accept(s1, nullptr, nullptr) || !listener.Accept(s2, nullptr, nullptr)) return 1;
    ServeOne(config, s1, s2);
  } while (!once);
  return 0;
}
