// relaysim: a relay server and an N2N forward server for trying the viewer's
// connection set-up without the product's servers.
//
//   relaysim [--port N] [--type CODE] [--server-ip A] [--server-port N]
//            [--peer1 A] [--peer2 A] [--server-num N] [--n2n-address A]
//            [--auth-error] [--session-id ID] [--incoming-test] [--reach BITS]
//            [--port-info N]
//            [--wrong-code-at STEP] [--close-at STEP] [--stall-at STEP]
//            [--n2n-connection]
//            [--forward-port N] [--host | --qfp-host] [--sessions N]
//            [--host-name TEXT] [--host-size WxH] [--host-scheme 0|1|2]
//            [--host-password TEXT] [--host-encoding NAME]
//            [--hostsim PATH [--hostsim-arg ARG]...]
//
// --session-id refuses (322) a viewer that names another session.
// STEP is one of start-ok, authenticate, incoming-test, incoming-result,
// n2n-server, connection-type.  --host plays a minimal host for types 341-343
// that only keys both sockets and greets ("HOST1", "HOST2"), for connection
// tests; --qfp-host plays the QFP host simulator instead, configured by the
// --host-* options.  Either way the relay names the host's or the forward
// server's port itself.  Without them, a separate
// hostsim program plays the host: for 342 "hostsim --connect" to the viewer's
// listening port (--server-port), for 343 "hostsim --forward" to the forward
// server (--forward-port; the relay names it when --server-port is not given)
// with the same --server-num.  With --hostsim PATH relaysim starts that
// program itself and tells it where to go: "--listen PORT --once" for 341
// (PORT = --server-port, or 0 and the port hostsim reports on its readiness
// line, before the relay opens), "--connect VIEWER:PORT" for 342 and
// "--forward ADDRESS:PORT --server-num N" for 343 once the connection type is
// out (a forward server on a free port is started when --forward-port is not
// given); each --hostsim-arg is passed on after those.
// Every port may be given as 0 (the default): the kernel chooses.  Once every
// server listens, relaysim prints one readiness line on the standard output
// naming the ports, e.g.
//   relaysim: ready relay=41234 forward=41235 host=41236
// (forward with a forward server, host when a host it runs or started
// listens for the viewer).
// Runs until --sessions viewers were served (for the forwarded type: until
// their forwarded connections have ended), or until SIGINT/SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zarvik/hostsim/peer_link.h"
#include "zarvik/relaysim/scenario.h"

using namespace zarvik::relaysim;

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

int Usage(const char* why) {
  std::fprintf(stderr, "relaysim: %s (see the comment at the top of main.cpp)\n", why);
  return 2;
}

bool Number(const char* text, unsigned long max, unsigned long* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 0);
  if (errno || !end || *end || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

extern char** environ;

// The host simulator programs relaysim started.
class HostPrograms {
 public:
  HostPrograms(std::string path, std::vector<std::string> extra)
      : path_(std::move(path)), extra_(std::move(extra)) {}
  // Starts the program with the arguments.  Its standard output (the
  // readiness line) goes to relaysim's standard error, so that relaysim's own
  // output stays its readiness line; with `readyPort` the program's readiness
  // line is read instead and the port it names is returned there (0 when
  // none came within 20 seconds).
  void Start(std::vector<std::string> args, uint16_t* readyPort = nullptr) {
    args.insert(args.begin(), path_);
    args.insert(args.end(), extra_.begin(), extra_.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2] = {-1, -1};
    if (readyPort && ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, readyPort ? out[1] : 2, 1);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (readyPort) ::close(out[1]);
    if (rc != 0) {
      std::fprintf(stderr, "relaysim: cannot start %s\n", path_.c_str());
      if (readyPort) ::close(out[0]);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pids_.push_back(pid);
    }
    if (readyPort) {
      *readyPort = ReadReadyPort(out[0]);
      // The rest of its standard output goes where relaysim's errors go.
      std::thread([fd = out[0]] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
          (void)!::write(2, buffer, size_t(n));
        ::close(fd);
      }).detach();
    }
  }
  // Waits until every started program has ended; on a stop request they are
  // asked to end.
  void WaitAll(const std::atomic<bool>& stop) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool asked = false;
    while (!pids_.empty()) {
      if (stop && !asked) {
        for (pid_t pid : pids_) ::kill(pid, SIGTERM);
        asked = true;
      }
      std::vector<pid_t> running;
      for (pid_t pid : pids_)
        if (::waitpid(pid, nullptr, WNOHANG) == 0) running.push_back(pid);
      pids_.swap(running);
      if (!pids_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

 private:
  // The port of "hostsim: ready port=N", read within 20 seconds.
  static uint16_t ReadReadyPort(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p = {fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return 0;
      char buffer[256];
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return 0;
      text.append(buffer, size_t(n));
      for (size_t eol; (eol = text.find('\n')) != std::string::npos; text.erase(0, eol + 1)) {
        unsigned port = 0;
        if (std::sscanf(text.c_str(), "hostsim: ready port=%u", &port) == 1 && port <= 65535)
          return uint16_t(port);
      }
    }
  }

  std::string path_;
  std::vector<std::string> extra_;
  std::mutex mutex_;
  std::vector<pid_t> pids_;
};

int main(int argc, char** argv) {
  RelayConfig cfg;
  unsigned long port = 0, forwardPort = 0, sessions = 0, v = 0;
  bool host = false, qfpHost = false, forward = false;
  zarvik::hostsim::HostConfig hostConfig;
  hostConfig.authScheme = 1;
  std::string hostsimPath;
  std::vector<std::string> hostsimArgs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    auto num = [&](unsigned long max, unsigned long* out) {
      const char* t = next();
      return t && Number(t, max, out);
    };
    if (a == "--port") {
      if (!num(65535, &port)) return Usage("bad --port");
    } else if (a == "--type") {
      if (!num(65535, &v)) return Usage("bad --type");
      cfg.connectionType = uint16_t(v);
    } else if (a == "--server-ip" || a == "--peer1" || a == "--peer2" || a == "--n2n-address") {
      const char* t = next();
      if (!t) return Usage("missing address");
      (a == "--server-ip" ? cfg.serverIp
       : a == "--peer1"   ? cfg.peerAddress1
       : a == "--peer2"   ? cfg.peerAddress2
                          : cfg.n2nAddress) = t;
    } else if (a == "--server-port") {
      if (!num(65535, &v)) return Usage("bad --server-port");
      cfg.serverPort = uint16_t(v);
    } else if (a == "--server-num") {
      if (!num(0xFFFFFFFFul, &v)) return Usage("bad --server-num");
      cfg.serverNum = uint32_t(v);
    } else if (a == "--auth-error") {
      cfg.authenticateError = true;
    } else if (a == "--session-id") {
      const char* t = next();
      if (!t) return Usage("missing --session-id");
      cfg.sessionId = t;
    } else if (a == "--incoming-test") {
      cfg.incomingTest = true;
    } else if (a == "--reach") {
      if (!num(3, &v)) return Usage("bad --reach");
      cfg.reachPorts = uint16_t(v);
    } else if (a == "--port-info") {
      if (!num(65535, &v)) return Usage("bad --port-info");
      cfg.reportPortInfo = uint16_t(v);
    } else if (a == "--wrong-code-at" || a == "--close-at" || a == "--stall-at") {
      const char* t = next();
      auto step = t ? ParseStep(t) : std::nullopt;
      if (!step) return Usage("bad step");
      (a == "--close-at" ? cfg.closeAt : a == "--stall-at" ? cfg.stallAt : cfg.wrongCodeAt) = *step;
    } else if (a == "--n2n-connection") {
      cfg.n2nConnection = true;
    } else if (a == "--forward-port") {
      if (!num(65535, &forwardPort)) return Usage("bad --forward-port");
      forward = true;
    } else if (a == "--host") {
      host = true;
    } else if (a == "--qfp-host") {
      host = qfpHost = true;
    } else if (a == "--host-name" || a == "--host-password") {
      const char* t = next();
      if (!t) return Usage("missing text");
      (a == "--host-name" ? hostConfig.name : hostConfig.password) = t;
    } else if (a == "--host-size") {
      const char* t = next();
      unsigned w = 0, h = 0;
      if (!t || std::sscanf(t, "%ux%u", &w, &h) != 2 || !w || !h || w > 65535 || h > 65535)
        return Usage("bad --host-size");
      hostConfig.width = uint16_t(w);
      hostConfig.height = uint16_t(h);
    } else if (a == "--host-scheme") {
      if (!num(2, &v)) return Usage("bad --host-scheme");
      hostConfig.authScheme = int(v);
    } else if (a == "--host-encoding") {
      const char* t = next();
      hostConfig.forcedEncoding = t ? zarvik::hostsim::EncodingByName(t) : -1;
      if (hostConfig.forcedEncoding < 0) return Usage("bad --host-encoding");
    } else if (a == "--hostsim" || a == "--hostsim-arg") {
      const char* t = next();
      if (!t) return Usage("missing program or argument");
      if (a == "--hostsim") {
        hostsimPath = t;
      } else {
        hostsimArgs.push_back(t);
      }
    } else if (a == "--sessions") {
      if (!num(1000000, &sessions)) return Usage("bad --sessions");
    } else {
      return Usage(("unknown argument " + a).c_str());
    }
  }

  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<zarvik::hostsim::PeerHost> peerHost;
  std::unique_ptr<Scenario> scenario;
  std::unique_ptr<RelayServer> relay;
  std::unique_ptr<ForwardServer> forwardServer;
  std::unique_ptr<HostPrograms> hosts;
  RelayServer* server = nullptr;
  unsigned forwardReady = 0, hostReady = 0;
  if (host) {
    if (qfpHost) {
      peerHost = std::make_unique<zarvik::hostsim::PeerHost>(hostConfig);
      scenario = std::make_unique<Scenario>(cfg, *peerHost);
    } else {
      scenario = std::make_unique<Scenario>(cfg);
    }
    if (!scenario->Start(uint16_t(port))) return Usage("cannot start");
    server = &scenario->relay();
    if (scenario->config().connectionType == 343) forwardReady = scenario->forward().port();
    if (scenario->config().connectionType == 341) hostReady = scenario->host().port();
  } else {
    if (!hostsimPath.empty()) {
      hosts = std::make_unique<HostPrograms>(hostsimPath, hostsimArgs);
      if (cfg.connectionType == 341) {
        uint16_t listening = 0;
        hosts->Start({"--listen", std::to_string(cfg.serverPort), "--once"}, &listening);
        if (listening == 0) return Usage("the started hostsim did not report its port");
        cfg.serverPort = listening;
      }
      if (cfg.connectionType == 343) forward = true;
    }
    if (forward) {
      forwardServer = std::make_unique<ForwardServer>();
      if (!forwardServer->Start("0.0.0.0", uint16_t(forwardPort)))
        return Usage("cannot start the forward server");
      forwardReady = forwardServer->port();
      if (cfg.connectionType == 343 && cfg.serverPort == 0) cfg.serverPort = forwardServer->port();
    }
    TypeSentHook hook;
    if (hosts) {
      hook = [h = hosts.get()](const RelayConfig& c, const std::string& viewerAddress) {
        if (c.connectionType == 342) {
          h->Start({"--connect", viewerAddress + ":" + std::to_string(c.serverPort)});
        } else if (c.connectionType == 343) {
          h->Start({"--forward", c.serverIp + ":" + std::to_string(c.serverPort), "--server-num",
                    std::to_string(c.serverNum)});
        }
      };
    }
    relay = std::make_unique<RelayServer>(cfg, hook);
    if (!relay->Start("0.0.0.0", uint16_t(port))) return Usage("cannot start the relay server");
    server = relay.get();
    if (hosts && cfg.connectionType == 341) hostReady = cfg.serverPort;
  }
  std::string ready = "relaysim: ready relay=" + std::to_string(server->port());
  if (forwardReady) ready += " forward=" + std::to_string(forwardReady);
  if (hostReady) ready += " host=" + std::to_string(hostReady);
  std::printf("%s\n", ready.c_str());
  std::fflush(stdout);

  while (!g_stop) {
    if (sessions && server->WaitFinished(sessions, std::chrono::milliseconds(200))) break;
    if (!sessions) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The viewer goes on to the host once the relay dialogue is over: give the
  // host its chance before stopping.
  if (scenario && !g_stop && scenario->host().WaitReady(std::chrono::seconds(20))) {
    for (int i = 0; i < 300 && !g_stop; ++i)
      if (scenario->host().WaitPeerClosed(std::chrono::milliseconds(200))) break;
  }
  // A forwarded session runs through the forward server: keep it until the
  // viewer's two connections (two pairs a session) have ended.
  if (forwardServer && sessions && !g_stop &&
      forwardServer->WaitPairs(2 * sessions, std::chrono::seconds(20))) {
    while (!g_stop &&
           !forwardServer->WaitPairsClosed(2 * sessions, std::chrono::milliseconds(200))) {
    }
  }
  // Started hosts end with their sessions.
  if (hosts) hosts->WaitAll(g_stop);
  if (scenario) scenario->Stop();
  if (relay) relay->Stop();
  if (forwardServer) forwardServer->Stop();
  return 0;
}
