#include "zarvik/establishment/relay_dialogue.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zarvik/common/byte_order.h"
#include "zarvik/common/format.h"
#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/establishment/port_scan.h"
#include "zarvik/establishment/relay_messages.h"
#include "zarvik/establishment/relay_settings.h"
#include "zarvik/session/exceptions.h"
#include "zarvik/session/resources.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::establishment {
namespace {

// Characters of a session ID taken from the web launcher's title.
constexpr size_t kLauncherIdMax = 45;

TraceLog& Trace() { return TraceLog::Process(); }

// A statusId of 0 leaves the status line as it is, so a step can move the bar alone.
void Progress(EstablishmentContext& ctx, int percent, int statusId = 0) {
  ctx.Ui().SetProgress(percent);
  if (statusId) ctx.Ui().SetStatus(res::LoadString(statusId));
}

void ShowBox(int textId) {
  platform::MessageBoxService().Show(nullptr, res::LoadString(textId),
                                     res::LoadString(res::IDS_CAPTION), platform::MB_OK);
}

// Only posts the message; the caller keeps running and has to return or throw by itself.
void Quit(EstablishmentContext& ctx) { ctx.loop.PostQuit(0); }

RelayOutcome GiveUp(EstablishmentContext& ctx, int code) {
  ctx.relay.Close();
  ctx.failure = EndReason::Of(EndCause::kRelayRefused, {}, code);
  return RelayOutcome::kQuiet;
}

// A message box has told the technician already.
void Told(EstablishmentContext& ctx, EndCause cause, int code = 0) {
  ctx.failure = EndReason::Of(cause, {}, code).Told();
}

// Connects to the relay's port `port` on 127.0.0.1 and closes again, which
// ends the incoming-test listener waiting there.
void ReleaseListener(uint32_t port) {
  transport::blastsock release;
  // The result of Connect is not needed: a listener that has already ended has nothing to be
  // released from.
  if (release.Create(SOCK_STREAM)) release.Connect("127.0.0.1", int(port));
  release.Close();
}

// "ZarvikFTServer.exe ..." for a server_ip that is a dotted address; the
// address goes into another program's command line and must be nothing else.
void StartTransferProgram(EstablishmentContext& ctx, const std::string& commandLine,
                          const std::string& serverIp, bool needsAddress) {
  if (needsAddress && !IsDottedIPv4(serverIp)) {
    Trace().Print(0, "[Error] server_ip is not an IPv4 address, transfer program not started\r\n");
    return;
  }
  ctx.StartProcess(commandLine);
}

}  // namespace

// The buffer must hold n bytes. On failure the exception leaves the dialogue at this step with the
// relay not closed here.
void ReadRelayExact(RelayChannel& relay, void* buffer, size_t n) {
  Log::Get().Print(10, "  reading %d bytes\n", int(n));
  if (!relay.Recv(buffer, n)) {
    Log::Get().Print(1, "Socket error while reading %d\n", transport::GetLastSocketError());
    throw WarningException("ReadExact: Socket error while reading.");
  }
}

void WriteRelayExact(RelayChannel& relay, const void* buffer, size_t n) {
  // An empty write returns early, so no unit of zero length is passed to the channel.
  if (n == 0) return;
  Log::Get().Print(10, "  writing %d bytes\n", int(n));
  if (!relay.Send(buffer, n)) {
    // Fetched once, so the number and the text in the log line describe the same error.
    int error = transport::GetLastSocketError();
    Log::Get().Print(1, "Socket error %d: %s\n", error, transport::SocketErrorText(error).c_str());
    throw WarningException("WriteExact: Socket error while writing.");
  }
}

bool IsDottedIPv4(const std::string& text) {
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t digits = 0;
    unsigned value = 0;
    // Reading stops after a fourth digit, which is enough to reject the part and keeps value at
    // 9999 or less, so it cannot overflow.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + unsigned(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size();
}

std::string SelectLocalAddress(const std::vector<std::string>& addresses) {
  if (addresses.empty()) return "127.0.0.1";
  for (const std::string& a : addresses) {
    if (!IsDottedIPv4(a)) continue;
    unsigned first = 0, last = 0;
    first = unsigned(std::atoi(a.c_str()));
    last = unsigned(std::atoi(a.c_str() + a.rfind('.') + 1));
    if (first >= 1 && last >= 1) return a;
  }
  return "";
}

std::string DiscoverLocalAddress() {
  char name[256] = {};
  // The last byte is held back and stays zero, so the name is terminated even if it was cut.
  if (::gethostname(name, sizeof name - 1) != 0) return "127.0.0.1";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &result) != 0 || result == nullptr) return "127.0.0.1";
  std::vector<std::string> addresses;
  for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in sin;
    // Copied rather than cast, so alignment and aliasing do not matter; the length was checked
    // above.
    std::memcpy(&sin, ai->ai_addr, sizeof sin);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
    addresses.push_back(text);
  }
  ::freeaddrinfo(result);
  return SelectLocalAddress(addresses);
}

void DetermineSessionId(EstablishmentContext& ctx) {
  if (ctx.argv.size() > 1) {
    ViewerOptions scratch;
    ctx.commandLine = ParseSessionCommandLine(ctx.argv, ctx.options ? *ctx.options : scratch);
    ctx.sessionId = ctx.commandLine.accessId;
  } else {
    platform::DesktopWindows& windows = ctx.Windows();
    std::optional<platform::DesktopWindow> launcher;
    std::string id;
    static const std::string kActiveX = "Remote ActiveX";
    static const std::string kTitleKey = "&titlekey=";
    if ((launcher = windows.FindByTitle(kActiveX))) {
      size_t at = launcher->title.find(kActiveX);
      size_t from = at == std::string::npos ? launcher->title.size() : at + kActiveX.size() + 1;
      if (from < launcher->title.size()) id = launcher->title.substr(from, kLauncherIdMax);
    } else if ((launcher = windows.FindByTitle(kTitleKey))) {
      size_t at = launcher->title.find(kTitleKey);
      size_t from = at == std::string::npos ? launcher->title.size() : at + kTitleKey.size();
      if (from < launcher->title.size()) id = launcher->title.substr(from, kLauncherIdMax);
    }
    if (launcher) {
      windows.SetTitle(launcher->id, "Now Loading...");
      windows.PostClose(launcher->id);
      ctx.launcherId = id;
      ctx.sessionId = id;
    }
  }
  if (auto console = ctx.Windows().FindByTitle("Zarvik Helpora (ID : ")) {
    ctx.consoleWindow = console->id;
  }
  ctx.clipboardFileListEnabled = (ctx.commandLine.featureFlags & flag::kClipboardFiles) != 0;
}

RelayOutcome QMSConnect(EstablishmentContext& ctx) {
  RelayChannel& relay = ctx.relay;
  Trace().Print(0, "Enter QMSConnect()\r\n");
  Progress(ctx, 1, 1301);

  DetermineSessionId(ctx);

  ctx.relayAddress = ReadRelayAddress(ctx.Store());
  Trace().Print(0, "Get ZMS Address(%s)\r\n", ctx.relayAddress.c_str());

  bool connected = false;
  for (int port : ReadRelayPorts(ctx.Store(), ctx.defaultRelayPorts)) {
    if (relay.Connect(ctx.relayAddress, port)) {
      Trace().Print(0, "Connect to ZMS(%s : %d)\r\n", ctx.relayAddress.c_str(), port);
      connected = true;
      break;
    }
  }
  if (!connected) {
    Trace().Print(0, "Could not Connect to ZMS(%s)\r\n", ctx.relayAddress.c_str());
    relay.Close();
    ShowBox(1309);
    Told(ctx, EndCause::kRelayUnreachable);
    Quit(ctx);
    return RelayOutcome::kQuit;
  }
  relay.SetReceiveTimeout(ctx.relayReceiveTimeoutSeconds);

  Progress(ctx, 6);
  if (!relay.KeyExchange(ctx.keyPair)) {
    ctx.relay.Close();
    ctx.failure = EndReason::Of(EndCause::kSetupFailed, "the key exchange with the relay failed");
    return RelayOutcome::kQuiet;
  }

  uint8_t message[kQmsMessageSize];

  Trace().Print(0, "Send QMS_C_START(%d)\r\n", QMS_C_START);
  auto start = EncodeCodeOnly(QMS_C_START, kCodeOnlySize);
  WriteRelayExact(relay, start.data(), start.size());
  Progress(ctx, 11);
  ReadRelayExact(relay, message, kCodeOnlySize);
  Progress(ctx, 17, 1305);
  uint16_t code = MessageCode(message);
  if (code != QMS_C_START_OK) {
    Trace().Print(0, "[Error]Could not Recv QMS_C_START_OK(%d)\r\n", code);
    return GiveUp(ctx, code);
  }
  Trace().Print(0, "Recv QMS_C_START_OK(%d)\r\n", code);

  auto auth = EncodeAuthenticate(ctx.sessionId);
  Trace().Print(0, "Send QMS_C_AUTHENTICATE(%d)\r\n", QMS_C_AUTHENTICATE);
  WriteRelayExact(relay, auth.data(), auth.size());
  Progress(ctx, 22);
  ReadRelayExact(relay, message, kAuthenticateSize);
  code = MessageCode(message);
  if (code == QMS_C_AUTHENTICATE_ERROR) {
    Trace().Print(0, "[Error]Recv QMS_C_AUTHENTICATE_ERROR(%d)\r\n", code);
    relay.Close();
    ShowBox(1310);
    Told(ctx, EndCause::kRelayRefused, code);
    Quit(ctx);
    return RelayOutcome::kQuit;
  }
  if (code != QMS_C_AUTHENTICATE_OK) {
    Trace().Print(0, "[Error]Could not Recv QMS_C_AUTHENTICATE_OK(%d)\r\n", code);
    return GiveUp(ctx, code);
  }
  Progress(ctx, 28, 1302);
  ctx.serverNum = LoadLE32(message + 2);
  Trace().Print(0, "Recv QMS_C_AUTHENTICATE_OK(%d) , server_num(%d)\r\n", code, int(ctx.serverNum));

  Progress(ctx, 33);
  const std::string localAddress = relay.LocalAddress();

  const bool forced = ctx.commandLine.ForceNATConnection;
  if (forced) {
    Trace().Print(0, "ForceNATConnection(%d) Skip Network Test \r\n", 1);
    ctx.portCheck = 0;
  } else {
    ctx.portCheck = ListenPortScan(ctx, localAddress);
  }
  Progress(ctx, 44);
  Progress(ctx, 50);
  Progress(ctx, 55);

  QmsMessage info;
  info.code = forced ? ZMS_C_CLIENT_INFO_FORCE_CONN : QMS_C_CLIENT_INFO;
  info.address = localAddress == "127.0.0.1" ? DiscoverLocalAddress() : localAddress;
  info.port = uint16_t(ctx.portCheck);
  if (forced) {
    Trace().Print(0, "Send ZMS_C_CLIENT_INFO_FORCE_CONN(%d) , ip:port_check(%s:%d) \r\n", info.code,
                  info.address.c_str(), int(info.port));
  } else {
    Trace().Print(0, "Send QMS_C_CLIENT_INFO(%d) , ip:port_check(%s:%d) \r\n", info.code,
                  info.address.c_str(), int(info.port));
  }
  auto infoBytes = info.Encode();
  WriteRelayExact(relay, infoBytes.data(), infoBytes.size());
  Progress(ctx, 61, 1303);

  ReadRelayExact(relay, message, kCodeOnlySize);
  Progress(ctx, 64);
  code = MessageCode(message);
  const uint32_t ports[2] = {ctx.listenPort1, ctx.listenPort2};
  if (code == QMS_C_INCOMING_TEST) {
    Trace().Print(0, "Recv QMS_C_INCOMING_TEST \r\n");
    for (int i = 0; i < 2; ++i) {
      // Port 0 means no port was found: nothing to listen on.
      if (ports[i] != 0 && !ctx.incoming[i].Start(uint16_t(ports[i]))) {
        Trace().Print(0, "[Error] Listen on port %d failed\r\n", int(ports[i]));
      }
    }
    auto ready = EncodeListenReady(ports[0], ports[1]);
    WriteRelayExact(relay, ready.data(), ready.size());
    Trace().Print(0, "Send QMS_C_LISTEN_READY (port1 : %d / port2 : %d) \r\n", int(ports[0]),
                  int(ports[1]));
    Progress(ctx, 67);
    ReadRelayExact(relay, message, kListenReadySize);
    code = MessageCode(message);
    if (code != QMS_C_INCOMING_SUCCESS && code != QMS_C_INCOMING_FAIL) {
      Trace().Print(0,
                    "[Error]Could not Recv QMS_C_INCOMING_FAIL(%d) or QMS_C_INCOMING_SUCCESS(%d) "
                    "\r\n",
                    QMS_C_INCOMING_FAIL, QMS_C_INCOMING_SUCCESS);
      return GiveUp(ctx, code);
    }
    uint16_t portInfo = LoadLE16(message + 2);
    Trace().Print(0,
                  "Recv QMS_C_INCOMING_FAIL(%d) or QMS_C_INCOMING_SUCCESS(%d) : (%d) / "
                  "Port_info(%d)\r\n",
                  QMS_C_INCOMING_FAIL, QMS_C_INCOMING_SUCCESS, code, portInfo);
    Progress(ctx, 70);
    for (int i = 0; i < 2; ++i) {
      if (!(portInfo & (1u << i)) && ports[i] != 0 && ctx.incoming[i].running()) {
        ReleaseListener(ports[i]);
      }
    }
  } else if (code == QMS_C_INCOMING_TEST_SKIP) {
    Trace().Print(0, "Recv QMS_C_INCOMING_TEST_SKIP(%d)\r\n", code);
    auto ready = EncodeListenReady(ports[0], ports[1]);
    WriteRelayExact(relay, ready.data(), ready.size());
    Trace().Print(0, "Send QMS_C_LISTEN_READY(%d) , ListenPort(%d / %d)\r\n", QMS_C_LISTEN_READY,
                  int(ports[0]), int(ports[1]));
  } else {
    Trace().Print(0,
                  "[Error] Could not Recv QMS_C_INCOMING_TEST(%d) or "
                  "QMS_C_INCOMING_TEST_SKIP(%d)\r\n",
                  QMS_C_INCOMING_TEST, QMS_C_INCOMING_TEST_SKIP);
    return GiveUp(ctx, code);
  }

  Progress(ctx, 72);
  ReadRelayExact(relay, message, kQmsMessageSize);
  QmsMessage n2n = QmsMessage::Decode(message);
  if (n2n.code != QMS_C_N2N_SERVER) {
    Trace().Print(0, "[Error] Could not Recv QMS_C_N2N_SERVER(%d) \r\n", n2n.code);
    return GiveUp(ctx, n2n.code);
  }
  ctx.n2nAddress = n2n.address;
  Trace().Print(0, "Recv QMS_C_N2N_SERVER(%d) , AP2P IP(%s) \r\n", n2n.code,
                ctx.n2nAddress.c_str());

  // The relay names the connection type once the host has reached it, so
  // this wait has no limit of its own.
  relay.SetReceiveTimeout(0);
  if (!relay.Recv(message, kQmsMessageSize)) {
    if (ctx.cancelled()) {
      relay.Close();
      ctx.failure = EndReason::Of(EndCause::kCancelled);
      throw QuietException("User canceled connection.");
    }
    std::string text = res::LoadString(res::IDS_RELAY_CLOSED);
    Trace().Print(0, "[Error] RecvExact fail , %s \r\n", text.c_str());
    relay.Close();
    ShowBox(1311);
    Told(ctx, EndCause::kHostNeverConnected);
    Quit(ctx);
    throw WarningException("Connection closed. - 1");
  }
  Progress(ctx, 78, 1304);
  QmsMessage type = QmsMessage::Decode(message);
  ctx.serverPort = type.port;
  const char* ip = type.address.c_str();
  const int port = type.port;

  auto keepPeer = [&] {
    ctx.connectionType = type.code;
    ctx.serverIp = type.address;
    ctx.peerAddress1 = type.peerAddress1;
    ctx.peerAddress2 = type.peerAddress2;
  };

  switch (type.code) {
    case QMS_C_CTOS:
      keepPeer();
      Trace().Print(0, "Recv QMS_C_CTOS(%d) server_ip : server_port(%s:%d)\r\n", type.code, ip,
                    port);
      relay.Close();
      Trace().Print(0, "End QMSConnect\r\n");
      return RelayOutcome::kConnectionType;
    case QMS_C_STOC:
      keepPeer();
      Trace().Print(0, "Recv QMS_C_STOC(%d) server_ip : server_port(%s:%d)\r\n", type.code, ip,
                    port);
      // The relay connection stays open: while the viewer waits for the host
      // the server may still speak (the read above left it without a limit).
      Trace().Print(0, "End QMSConnect\r\n");
      return RelayOutcome::kConnectionType;
    case QMS_C_CSTOQMS:
      keepPeer();
      relay.Close();
      Trace().Print(0, "Recv QMS_C_CSTOQMS(%d) server_ip : server_port(%s:%d)\r\n", type.code, ip,
                    port);
      Trace().Print(0, "End QMSConnect\r\n");
      return RelayOutcome::kConnectionType;
    case QMS_C_SELF:
      Trace().Print(0, "Recv QMS_C_SELF(%d) \r\n", type.code);
      relay.Close();
      ShowBox(1312);
      Told(ctx, EndCause::kRelayRefused, type.code);
      Quit(ctx);
      Trace().Print(0, "End QMSConnect\r\n");
      return RelayOutcome::kQuit;
    case QMS_C_CTOS_QFTD:
      Trace().Print(0, "Recv QMS_C_CTOS_QFTD(%d) server_ip : server_port(%s:%d)\r\n", type.code, ip,
                    port);
      StartTransferProgram(ctx, StringPrintf("ZarvikFTServer.exe -c %s %d -standalone", ip, port),
                           type.address, true);
      relay.Close();
      Quit(ctx);
      return RelayOutcome::kQuit;
    case QMS_C_STOC_QFTD: {
      Trace().Print(0, "Recv QMS_C_STOC_QFTD(%d) server_ip : server_port(%s:%d)\r\n", type.code, ip,
                    port);
      StartTransferProgram(ctx, StringPrintf("ZarvikFTServer.exe -l %d -standalone", port),
                           type.address, false);
      auto ok = EncodeCodeOnly(QMS_C_OK, kQmsMessageSize);
      WriteRelayExact(relay, ok.data(), ok.size());
      Trace().Print(0, "send QMS_C_OK \r\n");
      relay.Close();
      Quit(ctx);
      return RelayOutcome::kQuit;
    }
    case QMS_C_CSTOQMS_QFTD:
      Trace().Print(0, "Recv QMS_C_CSTOQMS_QFTD(%d) server_ip : server_port:server_num(%s:%d)\r\n",
                    type.code, ip, port);
      StartTransferProgram(
          ctx,
          StringPrintf("ZarvikFTServer.exe -p %s %d %d -standalone", ip, port, int(ctx.serverNum)),
          type.address, true);
      relay.Close();
      Quit(ctx);
      return RelayOutcome::kQuit;
    default:
      Trace().Print(0, "[Error] Could not Recv QMS_C_CTOS etc..\r\n");
      ctx.failure = EndReason::Of(EndCause::kRelayRefused, {}, type.code);
      relay.Close();
      Quit(ctx);
      return RelayOutcome::kQuit;
  }
}

}  // namespace zarvik::establishment
