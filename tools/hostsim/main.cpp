// hostsim: serves QFP sessions as the host would.
//   hostsim --listen PORT [options]          accept the viewer (direct type);
//                                            PORT 0: the kernel chooses
//   hostsim --connect HOST:PORT [options]    connect to the viewer (reverse type);
//                                            tries for --wait seconds (30) while
//                                            the viewer does not listen yet
//   hostsim --forward HOST:PORT --server-num N [options]
//                                            meet the viewer at the N2N forward
//                                            server under session number N
// Options: --password TEXT, --scheme 0|1|2, --version M.N, --size WxH,
//          --name TEXT, --no-copyrect, --full, --record FILE, --once,
//          --desktop gradients|office (what the screen shows: moving colour
//          gradients, the default, or an office desktop with windows and a
//          ticking clock),
//          --encoding raw|rre|corre|hextile|zlib|tight|zlibhex|zrle|zywrle
//          (forces the update encoding; by default the host chooses from the
//          viewer's SetEncodings list), --wait SECONDS,
//          --record-log FILE (every client message as a text line: milliseconds
//          since the session started, stream C or U, type, hex bytes),
//          --control - | PORT (may be given twice: command lines on the
//          standard input, answered on the standard output, and/or on TCP
//          connections to 127.0.0.1:PORT, 0 = the kernel chooses; the
//          commands are those of HostSimulator::Command)
// Once listening (or, with --connect and --forward, once connected) hostsim
// prints one readiness line on the standard output, e.g.
//   hostsim: ready port=40001 control=40002
// naming the ports it listens on.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "zarvik/hostsim/host_control.h"
#include "zarvik/hostsim/host_simulator.h"
#include "zarvik/hostsim/peer_link.h"
#include "zarvik/relaysim/listen_socket.h"
#include "zarvik/transfer/link.h"
#include "zarvik/transport/blastsock.h"

using namespace zarvik;

namespace {

void Usage() {
  std::fprintf(
      stderr,
      "usage: hostsim (--listen PORT | --connect HOST:PORT | --forward HOST:PORT "
      "--server-num N) [--password TEXT] [--scheme 0|1|2] [--version M.N] [--size WxH] "
      "[--name TEXT] [--desktop gradients|office] [--no-copyrect] [--full] [--record FILE] "
      "[--record-log FILE] "
      "[--once] [--encoding NAME] [--wait SECONDS] [--refuse-handover] "
      "[--control -|PORT]... [--transfer-dir DIR]\n");
}

// The standard output carries the readiness line and the answers to
// commands from the standard input, one whole line at a time.
std::mutex g_stdoutLock;

void PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_stdoutLock);
  std::string text = line + "\n";
  (void)!::write(1, text.data(), text.size());
}

hostsim::HostControl g_control;

bool SplitHostPort(const std::string& v, std::string& host, int& port) {
  auto colon = v.rfind(':');
  if (colon == std::string::npos) return false;
  host = v.substr(0, colon);
  port = std::atoi(v.c_str() + colon + 1);
  return port > 0 && port <= 65535;
}

// Direct type: while the session runs, further connections to the host's
// port are the viewer's transfer modules.
void AcceptTransfers(transport::Socket& listener, hostsim::HostSimulator& host,
                     const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{listener.descriptor(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    auto link = std::make_unique<transfer::Link>();
    if (listener.Accept(link->socket(), nullptr, nullptr)) host.AcceptTransfer(std::move(link));
  }
}

bool ServeOne(hostsim::HostConfig config, transport::blastsock& s1, transport::blastsock& s2,
              transport::Socket* listener = nullptr) {
  // The host creates the session key on each peer socket.
  if (!hostsim::KeyWithViewer(s1, s2)) {
    std::fprintf(stderr, "hostsim: key exchange failed\n");
    return false;
  }
  hostsim::HostSimulator host(std::move(config));
  g_control.Attach(&host);
  std::atomic<bool> stopAccepting{false};
  std::thread acceptor;
  if (listener) acceptor = std::thread([&] { AcceptTransfers(*listener, host, stopAccepting); });
  host.Serve(s1, s2);
  stopAccepting = true;
  if (acceptor.joinable()) acceptor.join();
  g_control.Attach(nullptr);
  std::fprintf(stderr, "hostsim: session ended, %llu updates sent, last in encoding %d\n",
               static_cast<unsigned long long>(host.stats().updatesSent.load()),
               host.stats().lastEncoding.load());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  hostsim::HostConfig config;
  int listenPort = -1;
  std::string connectHost, forwardHost;
  int connectPort = -1, forwardPort = -1;
  long long serverNum = -1;
  int waitSeconds = 30;
  bool once = false;
  bool controlStdin = false;
  int controlPort = -1;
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
      if (!SplitHostPort(next(), connectHost, connectPort)) return Usage(), 2;
    } else if (a == "--forward") {
      if (!SplitHostPort(next(), forwardHost, forwardPort)) return Usage(), 2;
    } else if (a == "--server-num") {
      serverNum = std::atoll(next().c_str());
      if (serverNum < 0 || serverNum > 0xFFFFFFFFll) return Usage(), 2;
    } else if (a == "--encoding") {
      config.forcedEncoding = hostsim::EncodingByName(next());
      if (config.forcedEncoding < 0) return Usage(), 2;
    } else if (a == "--wait") {
      waitSeconds = std::atoi(next().c_str());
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
    } else if (a == "--refuse-handover") {
      config.refuseHandover = true;
    } else if (a == "--no-copyrect") {
      config.useCopyRect = false;
    } else if (a == "--full") {
      config.alwaysFull = true;
    } else if (a == "--desktop") {
      const std::string scene = next();
      if (scene == "gradients")
        config.scene = hostsim::HostConfig::Scene::Gradients;
      else if (scene == "office")
        config.scene = hostsim::HostConfig::Scene::Office;
      else
        return Usage(), 2;
    } else if (a == "--record") {
      config.recordPath = next();
    } else if (a == "--record-log") {
      config.recordLogPath = next();
    } else if (a == "--control") {
      std::string v = next();
      if (v == "-") {
        controlStdin = true;
      } else {
        char* end = nullptr;
        long p = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end || p < 0 || p > 65535) return Usage(), 2;
        controlPort = int(p);
      }
    } else if (a == "--transfer-dir") {
      config.transfer.folder = next();
      std::error_code ec;
      std::filesystem::create_directories(config.transfer.folder, ec);
      if (ec) {
        std::fprintf(stderr, "hostsim: cannot create %s: %s\n", config.transfer.folder.c_str(),
                     ec.message().c_str());
        return 1;
      }
    } else if (a == "--once") {
      once = true;
    } else {
      Usage();
      return 2;
    }
  }
  if (listenPort < 0 && connectPort < 0 && forwardPort < 0) return Usage(), 2;
  if (listenPort > 65535 || (forwardPort >= 0 && serverNum < 0)) return Usage(), 2;
  const auto patience = std::chrono::seconds(waitSeconds);
  config.transfer.report = PrintLine;
  if (connectPort >= 0) {
    config.transfer.reach = hostsim::TransferConfig::Reach::kConnect;
    config.transfer.host = connectHost;
    config.transfer.port = uint16_t(connectPort);
  } else if (forwardPort >= 0) {
    config.transfer.reach = hostsim::TransferConfig::Reach::kForward;
    config.transfer.host = forwardHost;
    config.transfer.port = uint16_t(forwardPort);
    config.transfer.serverNum = uint32_t(serverNum);
  }

  std::string controlReady;
  if (controlPort >= 0) {
    uint16_t port = g_control.Listen(uint16_t(controlPort));
    if (port == 0) {
      std::fprintf(stderr, "hostsim: cannot listen for control on port %d\n", controlPort);
      return 1;
    }
    controlReady = " control=" + std::to_string(port);
  }
  // The readiness line comes first on the standard output; the answers to
  // commands from the standard input follow it.
  auto announce = [&](const std::string& ports) {
    PrintLine("hostsim: ready" + ports + controlReady);
    if (controlStdin) g_control.ServeStream(0, 1, &g_stdoutLock);
  };

  if (connectPort >= 0) {
    transport::blastsock s1, s2;
    if (!hostsim::ConnectToViewer(connectHost, uint16_t(connectPort), s1, s2, patience)) {
      std::fprintf(stderr, "hostsim: cannot connect to %s:%d\n", connectHost.c_str(), connectPort);
      return 1;
    }
    announce("");
    int status = ServeOne(config, s1, s2) ? 0 : 1;
    g_control.Stop();
    return status;
  }
  if (forwardPort >= 0) {
    transport::blastsock s1, s2;
    if (!hostsim::MeetViewerAtForward(forwardHost, uint16_t(forwardPort), uint32_t(serverNum), s1,
                                      s2, patience)) {
      std::fprintf(stderr, "hostsim: cannot meet the viewer at %s:%d\n", forwardHost.c_str(),
                   forwardPort);
      return 1;
    }
    std::fprintf(stderr, "hostsim: waiting at the forward server %s:%d (session %lld)\n",
                 forwardHost.c_str(), forwardPort, serverNum);
    announce("");
    int status = ServeOne(config, s1, s2) ? 0 : 1;
    g_control.Stop();
    return status;
  }

  transport::Socket listener;
  const uint16_t port = relaysim::OpenListener(listener, "127.0.0.1", uint16_t(listenPort), 5);
  if (port == 0) {
    std::fprintf(stderr, "hostsim: cannot listen on port %d\n", listenPort);
    return 1;
  }
  std::fprintf(stderr, "hostsim: listening on 127.0.0.1:%d\n", port);
  announce(" port=" + std::to_string(port));
  int status = 0;
  do {
    transport::blastsock s1, s2;
    if (!listener.Accept(s1, nullptr, nullptr) || !listener.Accept(s2, nullptr, nullptr)) {
      status = 1;
      break;
    }
    ServeOne(config, s1, s2, &listener);
  } while (!once);
  g_control.Stop();
  return status;
}
