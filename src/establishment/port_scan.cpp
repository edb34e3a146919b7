#include "zarvik/establishment/port_scan.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "zarvik/common/trace_log.h"
#include "zarvik/platform/firewall.h"

namespace zarvik::establishment {
namespace {

constexpr int kConnectProbeMilliseconds = 1000;

// A TCP socket with SO_LINGER (on, 0), closed with the object.
class ProbeSocket {
 public:
  ProbeSocket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ >= 0) {
      // Zero linger makes close reset a connected probe instead of leaving it in TIME_WAIT.
      linger lg{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
  }
  ~ProbeSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  ProbeSocket(const ProbeSocket&) = delete;
  ProbeSocket& operator=(const ProbeSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool MakeAddress(const std::string& text, int port, sockaddr_in* sin) {
  *sin = {};
  sin->sin_family = AF_INET;
  sin->sin_port = htons(uint16_t(port));
  // Only dotted IPv4 text gives 1; a host name or an empty string fails.
  return ::inet_pton(AF_INET, text.c_str(), &sin->sin_addr) == 1;
}

// True when a connection to address:port is accepted within the probe time.
bool SomethingListens(int fd, const sockaddr_in& to) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  // On the non-blocking socket this returns at once, so the poll below bounds the wait rather than
  // the system's much longer connect timeout.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, kConnectProbeMilliseconds);
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) return false;
  // A refused connect also ends the wait; only a completed one means a
  // listener.
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
  return error == 0;
}

std::string ProgramPath(const EstablishmentContext& ctx) {
  if (!ctx.programPath.empty()) return ctx.programPath;
  // The error_code form reports failure without throwing, and the caller then gets an empty path.
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

}  // namespace

bool CheckListenPort(const std::string& localAddress, uint32_t& counter, int candidate) {
  sockaddr_in to;
  if (!MakeAddress(localAddress, candidate, &to)) return false;
  {
    ProbeSocket probe;
    if (probe.fd() < 0) return false;
    if (SomethingListens(probe.fd(), to)) return false;
  }
  // The port must also be one we may take: bind the candidate itself, so a
  // port the system keeps from us (or that another program holds) is not
  // offered to the relay server.
  ProbeSocket binder;
  if (binder.fd() < 0) return false;
  if (::bind(binder.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return false;
  ++counter;
  TraceLog::Process().Print(0, "Check Port1(%d) / port_info(%d)\r\n", candidate, int(counter));
  return true;
}

uint32_t ListenPortScan(EstablishmentContext& ctx, const std::string& localAddress) {
  TraceLog::Process().Print(0, "Start ListenPortScan\r\n");
  ctx.listenPort1 = ctx.listenPort2 = 0;
  uint32_t portCheck = 0;
  for (int candidate : ctx.listenCandidates) {
    if (ctx.listenPort1 == 0 && CheckListenPort(localAddress, portCheck, candidate)) {
      ctx.listenPort1 = uint32_t(candidate);
      continue;
    }
    if (ctx.listenPort2 == 0 && CheckListenPort(localAddress, portCheck, candidate)) {
      ctx.listenPort2 = uint32_t(candidate);
      break;
    }
  }
  ctx.portCheck = portCheck;
  FirewallSetup(ctx, 1);
  TraceLog::Process().Print(0, "End ListenPortScan (port1 : %d / Port2: %d / port_check : %d)\r\n",
                            int(ctx.listenPort1), int(ctx.listenPort2), int(portCheck));
  return portCheck;
}

// Nonzero open admits the program and both ports, but only when the firewall is on. Zero puts back
// just the exceptions setting and leaves the added entries in place.
void FirewallSetup(EstablishmentContext& ctx, int open) {
  platform::WinFirewall firewall(&ctx.Store());
  if (open) {
    if (firewall.Initialize() != platform::FW_NOERROR) return;
    bool on = false;
    firewall.IsWindowsFirewallOn(&on);
    if (on) {
      bool notAllowed = false;
      // A state that cannot be read counts as "not allowed".
      if (firewall.AreExceptionsNotAllowed(&notAllowed) != platform::FW_NOERROR) notAllowed = true;
      ctx.firewallTouched = true;
      if (notAllowed) {
        // Remembers that the setting was changed here, so that the closing call does not disallow
        // exceptions on a machine that had allowed them.
        ctx.exceptionsWereDisallowed = true;
        firewall.SetExceptionsNotAllowed(false);
      }
      firewall.AddApplication(ProgramPath(ctx), "Helpora");
      firewall.AddPort(long(ctx.listenPort1), platform::NET_FW_IP_PROTOCOL_TCP, "ZarvikRC");
      firewall.AddPort(long(ctx.listenPort2), platform::NET_FW_IP_PROTOCOL_TCP, "ZarvikRC");
    }
    firewall.Uninitialize();
    return;
  }
  if (!(ctx.firewallTouched && ctx.exceptionsWereDisallowed)) return;
  // A failure here keeps the flag set, so a later call can still restore the setting.
  if (firewall.Initialize() != platform::FW_NOERROR) return;
  firewall.SetExceptionsNotAllowed(true);
  firewall.Uninitialize();
  ctx.exceptionsWereDisallowed = false;  // restored once
}

}  // namespace zarvik::establishment
