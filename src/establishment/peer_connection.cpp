#include "zarvik/establishment/peer_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/establishment/nat_relaunch.h"
#include "zarvik/establishment/relay_dialogue.h"
#include "zarvik/establishment/relay_messages.h"
#include "zarvik/session/exceptions.h"
#include "zarvik/session/resources.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::establishment {
namespace {

using transport::blastsock;

TraceLog& Trace() { return TraceLog::Process(); }

bool ConnectOnce(blastsock& sock, const std::string& host, int port) {
  PrepareForConnect(sock);
  if (!sock.Create(SOCK_STREAM)) return false;
  return sock.Connect(host, port);
}

// Tries again while the destination refuses, up to maxRetries times.
bool ConnectRetryingRefused(EstablishmentContext& ctx, blastsock& sock, int maxRetries) {
  PrepareForConnect(sock);
  for (int retries = 0;; ++retries) {
    if (!sock.Create(SOCK_STREAM)) return false;
    if (sock.Connect(ctx.serverIp, ctx.serverPort)) return true;
    if (transport::GetLastSocketError() != transport::WSAECONNREFUSED || retries >= maxRetries) {
      return false;
    }
    ctx.Sleep(kRefusedRetryWaitMilliseconds);
  }
}

bool SendServerNum(EstablishmentContext& ctx, blastsock& sock, uint16_t code) {
  auto message = EncodeServerNum(code, ctx.serverNum);
  return sock.SendExact(message.data(), message.size(), false);
}

// While the viewer waits for the host to connect in, the relay server may
// tell it to take the forwarded path instead (351).  Anything it reads ends
// the wait by shutting the relay and the listening socket down (which fails
// the accept); a failed read (the relay shut down, by us after both accepts
// or by the server) ends it quietly.  The watchdog never closes a descriptor
// another thread may be blocked on: the descriptors are closed by the waiting
// thread once Finish has joined the watchdog.
class N2nWatchdog {
 public:
  N2nWatchdog(EstablishmentContext& ctx, blastsock& listener) : ctx_(ctx), listener_(listener) {
    thread_ = std::thread([this] { Run(); });
  }
  ~N2nWatchdog() { Finish(); }
  // Ends the watch (the shutdown wakes its read), waits for it, then closes
  // the relay.
  void Finish() {
    if (!thread_.joinable()) return;
    ctx_.relay.Shutdown();
    thread_.join();
    ctx_.relay.Close();
  }

 private:
  void Run() {
    uint8_t code[kCodeOnlySize];
    if (!ctx_.relay.Recv(code, sizeof code)) return;
    if (MessageCode(code) == ZMS_C_N2N_CONNECTION) {
      Trace().Print(0, "Recv ZMS_C_N2N_CONNECTION\r\n");
      // The relaunched viewer takes the session over: nothing to tell here,
      // unless it could not be started.
      if (StartNatRelaunch(ctx_))
        ctx_.failure = EndReason::Of(EndCause::kHostNeverConnected).Told();
    }
    ctx_.relay.Shutdown();
    listener_.Shutdown();
  }

  EstablishmentContext& ctx_;
  blastsock& listener_;
  std::thread thread_;
};

void ConnectCtos(EstablishmentContext& ctx) {
  Trace().Print(0, "Connection Type :  QMS_C_CTOS(%d)\r\n", ctx.connectionType);
  if (!ConnectRetryingRefused(ctx, ctx.socket1, kCtosRefusedRetries)) {
    // The relaunched viewer tries the relayed path: nothing to tell here,
    // unless it could not be started.
    if (StartNatRelaunch(ctx)) ctx.failure = EndReason::Of(EndCause::kHostNeverConnected).Told();
    throw WarningException("Failed to connect to server");
  }
  Trace().Print(0, "Connect sock1 (%s : %d)\r\n", ctx.serverIp.c_str(), int(ctx.serverPort));
  if (!ConnectOnce(ctx.socket2, ctx.serverIp, ctx.serverPort)) ctx.loop.PostQuit(0);
  Trace().Print(0, "Connect sock2 (%s : %d)\r\n", ctx.serverIp.c_str(), int(ctx.serverPort));
}

void ConnectStoc(EstablishmentContext& ctx) {
  Trace().Print(0, "Connection Type :  QMS_C_STOC(%d)\r\n", ctx.connectionType);
  blastsock listener;
  if (!listener.Create(SOCK_STREAM)) throw WarningException("Error when BlastSock Create");
  int on = 1;
  listener.SetSockOpt(SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (!listener.Bind(ctx.serverPort, nullptr)) {
    Trace().Print(0, "[Error] Bind error(%d) \r\n", transport::GetLastSocketError());
    listener.Close();
    throw WarningException("Error when BlastSock Bind");
  }
  Trace().Print(0, "Bind(%d) \r\n", int(ctx.serverPort));
  if (!listener.Listen(SOMAXCONN)) {
    Trace().Print(0, "[Error] Listen error\r\n");
    listener.Close();
    throw WarningException("Error when BlastSock Listen");
  }
  Trace().Print(0, "Listen \r\n");

  auto ok = EncodeCodeOnly(QMS_C_OK, kQmsMessageSize);
  WriteRelayExact(ctx.relay, ok.data(), ok.size());
  Trace().Print(0, "send QMS_C_OK \r\n");

  N2nWatchdog watchdog(ctx, listener);
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  if (!listener.Accept(ctx.socket1, reinterpret_cast<sockaddr*>(&from), &fromLength)) {
    Trace().Print(0, "[Error]Accept Socket1 error \r\n");
    watchdog.Finish();
    listener.Close();
    throw WarningException("Error accepting socket");
  }
  Trace().Print(0, "Accept Socket1 \r\n");
  // The host as it reached us: its transfer module must come from there too.
  char text[INET_ADDRSTRLEN] = "";
  if (from.sin_family == AF_INET && ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text))
    ctx.acceptedPeer = text;
  if (!listener.Accept(ctx.socket2, nullptr, nullptr)) {
    Trace().Print(0, "[Error]Accept Socket2 error \r\n");
    watchdog.Finish();
    listener.Close();
    throw WarningException("Error accepting socket2");
  }
  Trace().Print(0, "Accept Socket2 \r\n");
  watchdog.Finish();  // closes the relay
  listener.Close();
  Log::Get().Print(0, "Connecting from CS\n");
}

void ConnectCstoqms(EstablishmentContext& ctx) {
  Trace().Print(0, "Connection Type :  QMS_C_CSTOQMS%d)\r\n", ctx.connectionType);
  if (!ConnectRetryingRefused(ctx, ctx.socket1, kCstoqmsRefusedRetries)) {
    if (!ctx.Ui().ShowConnectFailDialog()) {
      platform::MessageBoxService().Show(nullptr, res::LoadString(res::IDS_FORWARD_UNREACHABLE),
                                         res::LoadString(res::IDS_CAPTION), platform::MB_OK);
    }
    ctx.loop.PostQuit(0);
    // The dialog (or box) has said so.
    ctx.failure = EndReason::Of(EndCause::kHostNeverConnected).Told();
    throw WarningException("Failed to connect to server");
  }
  Trace().Print(0, "Socket1 Connect to N2N Server(%s : %d) \r\n", ctx.serverIp.c_str(),
                int(ctx.serverPort));
  ctx.socket1.CryptInit(transport::BLASTSOCK_CRYPT_RECVAESKEY, nullptr, &ctx.keyPair);
  if (!SendServerNum(ctx, ctx.socket1, P2P_C_SERVERNUM_SOCKET1)) {
    Trace().Print(0, "[Error] Could not Socket1 Send P2P_C_SERVERNUM(%d) \r\n",
                  P2P_C_SERVERNUM_SOCKET1);
    ctx.loop.PostQuit(0);
  } else {
    Trace().Print(0, "Socket1 Send P2P_C_SERVERNUM(%d) \r\n", P2P_C_SERVERNUM_SOCKET1);
  }

  if (!ConnectOnce(ctx.socket2, ctx.serverIp, ctx.serverPort)) {
    ctx.loop.PostQuit(0);
    return;
  }
  Trace().Print(0, "Socket2 Connect to N2N Server(%s : %d) \r\n", ctx.serverIp.c_str(),
                int(ctx.serverPort));
  ctx.socket2.CryptInit(transport::BLASTSOCK_CRYPT_RECVAESKEY, nullptr, &ctx.keyPair);
  if (!SendServerNum(ctx, ctx.socket2, P2P_C_SERVERNUM_SOCKET2)) {
    Trace().Print(0, "[Error] Could not Socket2 Send P2P_C_SERVERNUM(%d) \r\n",
                  P2P_C_SERVERNUM_SOCKET2);
    ctx.loop.PostQuit(0);
  } else {
    Trace().Print(0, "Socket2 Send P2P_C_SERVERNUM(%d) \r\n", P2P_C_SERVERNUM_SOCKET2);
  }
}

}  // namespace

void ConnectPeers(EstablishmentContext& ctx) {
  Trace().Print(0, "Enter ClientConnection::Connect()\r\n");
  switch (ctx.connectionType) {
    case QMS_C_CTOS:
      ConnectCtos(ctx);
      break;
    case QMS_C_STOC:
      ConnectStoc(ctx);
      break;
    case QMS_C_CSTOQMS:
      ConnectCstoqms(ctx);
      break;
    default:
      break;  // the relay dialogue gave up; the key exchanges below fail
  }
  // The peer of these exchanges is the host, directly or through whatever the
  // forward server joined the socket to.  Their results show up at the first
  // protected read or write.
  ctx.socket1.CryptInit(transport::BLASTSOCK_CRYPT_RECVAESKEY, nullptr, &ctx.keyPair);
  ctx.socket2.CryptInit(transport::BLASTSOCK_CRYPT_RECVAESKEY, nullptr, &ctx.keyPair);
  Trace().Print(0, "End ClientConnection::Connect()\r\n");
}

}  // namespace zarvik::establishment
