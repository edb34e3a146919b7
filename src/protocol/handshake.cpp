// Socket options, version exchange, authentication and the initialisation
// messages that run on the control stream before any screen data flows.
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstdio>
#include <cstring>

#include "zarvik/common/byte_order.h"
#include "zarvik/common/code_page.h"
#include "zarvik/common/format.h"
#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/session/resources.h"
#include "zarvik/transport/des.h"

namespace zarvik::protocol {

namespace {

constexpr unsigned MB_SETFOREGROUND = 0x10000;
constexpr size_t kVersionSize = 12;
// Two DES blocks of 8 bytes.
constexpr size_t kChallengeSize = 16;
// Width and height come first, then the pixel format from byte 4, the name length at 20, the mode
// bytes from 24, the capture byte at 29 and the capability bits at 30.
constexpr size_t kServerInitSize = 31;
// A DES key has 8 bytes, so further characters cannot count.
constexpr size_t kPasswordMax = 8;

// Stops at the first option that fails; the timings mean nothing if keep-alive itself could not be
// switched on.
bool EnableKeepAlive(transport::blastsock& s) {
  int on = 1, idle = 60, interval = 1;  // first probe after 60 s idle, then every 1 s
  return s.SetSockOpt(SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) &&
         s.SetSockOpt(IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) &&
         s.SetSockOpt(IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

}  // namespace

void ClientConnection::SetSocketOptions() {
  int one = 1;
  // Nagle's algorithm would hold back small writes such as key and pointer events, so a failure
  // here ends the connection attempt, unlike one with keep-alive.
  if (!socket1_.SetSockOpt(IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) ||
      !socket2_.SetSockOpt(IPPROTO_TCP, TCP_NODELAY, &one, sizeof one)) {
    throw WarningException("Error disabling Nagle's algorithm");
  }
  // Through the forward server the relay keeps the connection alive itself.
  if (ctx_->connectionType != QMS_C_CSTOQMS) {
    EnableKeepAlive(socket1_);  // failures here are harmless
    EnableKeepAlive(socket2_);
  }
}

// The host speaks first. Its version is kept in host_, which Authenticate and ReadServerInit
// consult, so this step has to precede them.
void ClientConnection::NegotiateProtocolVersion() {
  uint8_t hostVersion[kVersionSize];
  try {
    control_.ReadControlExact(hostVersion, sizeof hostVersion);
  } catch (const Exception& e) {
    Log::Get().Print(0, "Error reading protocol version: %s\n", e.message());
    // Rethrown as another type, which sets a lost connection apart from a malformed greeting.
    throw QuietException(e.message());
  }
  // The received bytes carry no closing zero, and sscanf needs one.
  char text[kVersionSize + 1];
  std::memcpy(text, hostVersion, kVersionSize);
  text[kVersionSize] = '\0';
  int major = 0, minor = 0;
  // Fewer than two numbers means this is not the expected greeting. Text behind the numbers is not
  // checked.
  if (std::sscanf(text, "QFP %01d.%01d\n", &major, &minor) < 2) {
    throw WarningException("Invalid protocol");
  }
  host_.major = major;
  host_.minor = minor;
  // Version 3.6 or 5.0 qualifies, 3.5 does not.
  host_.extendedProtocol = major > 4 || (major == 3 && minor >= 6);

  // Our 8-character version, a zero, and the host's last three bytes back.
  uint8_t reply[kVersionSize];
  // Exactly 8 characters with the line feed, which the copy below relies on; a two-digit number
  // would not fit. The same version is sent whatever the host offered.
  std::string ours = StringPrintf("QFP %01d.%01d\n", 3, 8);
  std::memcpy(reply, ours.data(), 8);
  reply[8] = 0;
  std::memcpy(reply + 9, hostVersion + 9, 3);
  control_.WriteExact(reply, sizeof reply);

  TraceLog::Process().Print(0, "NegotiateProtocolVersion : (%d.%d) / (%d.%d)\r\n", 3, 8, major,
                            minor);
  Log::Get().Print(0, "Connected to QFP server, using protocol version %d.%d\n", 3, 8);
}

void ClientConnection::Authenticate() {
  uint8_t word[4];
  control_.ReadControlExact(word, 4);
  uint32_t scheme = LoadBE32(word);
  switch (scheme) {
    case 0: {
      control_.ReadControlExact(word, 4);
      uint32_t length = LoadBE32(word);
      if (length > kMaxNameLength) {
        Log::Get().Print(0, "QFP connection failed, reason too long (%u bytes)\n", length);
        throw WarningException("Connection refused by the host");
      }
      std::vector<char> text(size_t(length) + 1);
      control_.ReadString(text.data(), length);
      const std::string reason = FromCodePage(text.data(), state_.hostCodePage());
      Log::Get().Print(0, "QFP connection failed, reason: %s\n", reason.c_str());
      throw WarningException(reason);
    }
    case 1:
      Log::Get().Print(0, "No authentication needed\n");
      return;
    case 2:
      break;
    default:
      Log::Get().Print(0, "Unknown authentication scheme from QFP server: %d\n", int(scheme));
      throw ErrorException("Unknown authentication scheme!");
  }

  if (host_.major == 3 && host_.minor < 3) {
    Log::Get().Print(0, "Can't use IDEA authentication\n");
    platform::MessageBoxService().Show(
        nullptr,
        "Sorry - this server uses an older authentication scheme\n\rwhich is no longer supported.",
        "Protocol Version error", platform::MB_TOPMOST | MB_SETFOREGROUND | platform::MB_ICONERROR);
    throw WarningException("Can't use IDEA authentication any more!");
  }
  uint8_t challenge[kChallengeSize];
  control_.ReadControlExact(challenge, sizeof challenge);

  std::optional<std::string> password = ui_->AskPassword();
  if (!password) throw QuietException("User canceled connection.");
  if (password->empty()) {
    Log::Get().Print(0, "Password had zero length\n");
    throw AuthException("Empty password");
  }
  // The technician typed Unicode; the host keys DES with the first eight
  // bytes of the password in its own code page, even where that cuts a
  // double-byte character, so the cut is made the same way here.
  std::string hostBytes = ToCodePage(*password, state_.hostCodePage());
  std::fill(password->begin(), password->end(), '\0');
  if (hostBytes.size() > kPasswordMax) {
    std::fill(hostBytes.begin() + kPasswordMax, hostBytes.end(), '\0');
    hostBytes.resize(kPasswordMax);
  }
  transport::Des::Key key = transport::ReversedBitKeyFromText(hostBytes);
  transport::Des des(key.data());
  des.EncryptEcb(challenge, challenge, sizeof challenge);
  // The password and its key are not kept a moment longer than needed.
  std::fill(hostBytes.begin(), hostBytes.end(), '\0');
  std::fill(key.begin(), key.end(), 0);
  control_.WriteExact(challenge, sizeof challenge);

  control_.ReadControlExact(word, 4);
  uint32_t result = LoadBE32(word);
  switch (result) {
    case 0:
      Log::Get().Print(0, "QueloWV authentication succeeded\n");
      return;
    case 1:
      Log::Get().Print(0, "QueloWV authentication failed!\n");
      throw AuthException("QueloWV authentication failed!");
    case 2:
      Log::Get().Print(0, "QueloWV authentication failed - too many tries!\n");
      throw WarningException("QueloWV authentication failed - too many tries!");
    default:
      Log::Get().Print(0, "Unknown QueloWV authentication result: %d\n", int(result));
      throw ErrorException("Unknown QueloWV authentication result!");
  }
}

void ClientConnection::SendClientInit() {
  const SessionCommandLine& cl = ctx_->commandLine;
  control_.WriteExact(ByteWriter()
                          .U8(options_.shared ? 1 : 0)
                          .U8(cl.transferMode ? 1 : 0)
                          .LE16(cl.featureFlags)
                          .Take());
}

// The capture byte reads differently by host version: 0 means driver mode on an older host, which
// also gets no mode text, and 1 means it on a newer one.
std::string ClientConnection::ModeText(uint8_t captureByte, bool* driverMode) const {
  const bool newer = host_.above33();
  if (!newer) {
    *driverMode = captureByte == 0;
    return "";
  }
  bool driver = captureByte == 1;
  *driverMode = driver;
  std::string text = res::LoadString(driver ? 4402 : 4401);
  // Built-in text stands in when the resource is missing or empty.
  if (text.empty()) return driver ? ", 드라이버 모드" : ", GDI 모드";
  return ", " + text;
}

std::string ClientConnection::BuildTitle(const std::string& modeText) const {
  int type = ctx_->connectionType;
  bool p2p = type == QMS_C_CTOS || type == QMS_C_STOC;
  std::string kind = res::LoadString(p2p ? 4403 : 4404);
  if (kind.empty()) kind = p2p ? "P2P 연결" : "서버경유 연결";
  std::string title =
      StringPrintf("%s, %s%s, IP(%s / %s)", host_.desktopName.c_str(), kind.c_str(),
                   modeText.c_str(), ctx_->peerAddress1.c_str(), ctx_->peerAddress2.c_str());
  const SessionCommandLine& cl = ctx_->commandLine;
  if (cl.transferMode) {
    // The resource's format takes the title and the transfer title; only
    // %s conversions are honoured, so a resource text cannot read past them.
    std::string format = res::LoadString(res::IDS_TITLE_FORMAT);
    std::string out;
    const std::string* args[2] = {&title, &cl.transferTitle};
    int used = 0;
    for (size_t i = 0; i < format.size(); ++i) {
      if (format[i] == '%' && i + 1 < format.size()) {
        char c = format[++i];
        if (c == 's') {
          if (used < 2) out += *args[used++];
        } else if (c == '%') {
          out += '%';
        }
        continue;
      }
      out += format[i];
    }
    title = out;
  }
  return title;
}

void ClientConnection::ReadServerInit() {
  uint8_t rec[kServerInitSize];
  control_.ReadControlExact(rec, sizeof rec);
  state_.SetDesktopSize(LoadBE16(rec), LoadBE16(rec + 2));
  hostFormat_ = fb::PixelFormat::Parse(rec + 4);
  const uint32_t nameLength = LoadBE32(rec + 20);
  bool driverMode = false;
  std::string modeText = ModeText(rec[29], &driverMode);
  state_.ReportServerMode({rec[24], rec[25] == 1, LoadBE16(rec + 26), driverMode});

  host_.caps = rec[30];
  SessionCommandLine& cl = ctx_->commandLine;
  if (!(host_.caps & caps::kTakesFiles)) {
    cl.permissionMask &= 0xFFFE7FFDu;
    cl.featureFlags &= uint16_t(~unsigned(flag::kClipboardFiles));
    ctx_->clipboardFileListEnabled = false;
  }

  if (!host_.desktopNameRead) {
    if (nameLength > kMaxNameLength) {
      Log::Get().Print(0, "Desktop name of %u bytes refused\n", nameLength);
      throw WarningException("Invalid desktop name length");
    }
    std::vector<char> name(size_t(nameLength) + 2);
    control_.ReadString(name.data(), nameLength);
    // Kept as UTF-8: the title, the chat and the information dialog show it.
    host_.desktopName = FromCodePage(name.data(), state_.hostCodePage());
    host_.desktopNameRead = true;
    ui_->SetTitle(BuildTitle(modeText));
    TraceLog::Process().Print(0, "Desktop name \"%s\"\n", host_.desktopName.c_str());
    TraceLog::Process().Print(0, "Geometry %d x %d depth %d\n", state_.desktopWidth(),
                              state_.desktopHeight(), hostFormat_.depth);
  }
  ui_->FitFrameToDesktop(true);
}

}  // namespace zarvik::protocol
