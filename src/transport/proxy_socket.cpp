/*
 * Connects to a destination directly or through a SOCKS4, SOCKS5 or HTTP CONNECT proxy, after
 * which the socket carries the destination's own stream. Connect chooses the handshake from
 * m_ProxyData.type; the proxied ones first reach the proxy, then send the request and judge the
 * reply under a receive timeout. A successful handshake has to read its reply to the end, because
 * left-over bytes would look like data from the destination. With NTLM the HTTP handshake takes
 * several rounds, and m_ntlm carries the names and the challenge from one to the next. On failure
 * Connect closes the socket but keeps the error code.
 */
#include "zarvik/transport/proxy_socket.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "zarvik/common/base64.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::transport {
namespace {

constexpr char kUserAgent[] =
    "User-Agent:Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727; .NET "
    "CLR "
    "3.0.04506.30; .NET CLR 1.1.4322)\r\n";
constexpr char kFixedHeaders[] =
    "Content-Length: 0\r\nProxy-Connection: Keep-Alive\r\nPragma:no-cache\r\n";
// The blank at the end makes this match only a header with a challenge after it; the bare offer is
// recognised separately in SkipHeaders.
constexpr char kNtlmHeader[] = "Proxy-Authenticate: NTLM ";

// The status code: the decimal value of the second blank-separated word.
int StatusCode(const char* line) {
  // "HTTP/1.0 407 Denied" gives 407. A line without a blank, or without a number after it, gives
  // 0, which callers treat as a refusal.
  const char* space = std::strchr(line, ' ');
  return space ? std::atoi(space + 1) : 0;
}

std::string LocalHostNameUpper() {
  // One byte is held back so the name is terminated even if gethostname cuts it short. When the
  // call fails the result is empty.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) name[0] = 0;
  std::string out(name, ::strnlen(name, NtlmContext::kFieldMax));
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Bounds every receive of the proxy handshake; restored when the handshake
// is over, so the session's own reads keep their behaviour.
class ReplyTimeout {
 public:
  ReplyTimeout(int fd, int seconds) : fd_(fd) {
    socklen_t len = sizeof old_;
    // The old timeout is put back only if it could be read; otherwise the destructor would install
    // a zero value, meaning no timeout.
    saved_ = ::getsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &old_, &len) == 0;
    // The limit applies to each receive call, not to the handshake as a whole.
    timeval tv{seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~ReplyTimeout() {
    if (saved_ && fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &old_, sizeof old_);
  }

 private:
  int fd_;
  timeval old_{};
  bool saved_ = false;
};

}  // namespace

// On success the socket is ready for use; on failure it is closed and the last socket error tells
// why.
bool ProxySocket::Connect(const std::string& host, int port) {
  bool ok = false;
  switch (m_ProxyData.type) {
    case PROXYTYPE_NOPROXY:
      LogPrint(4, "ProxySocket::Connect(%s , %d) (PROXYTYPE_NOPROXY) Start\r\n", host.c_str(),
               port);
      ok = ConnectNOPROXY(host, port);
      break;
    case PROXYTYPE_SOCKS5:
      LogPrint(4, "ProxySocket::Connect(%s , %d) (PROXYTYPE_SOCKS5) Start\r\n", host.c_str(), port);
      ok = ConnectSOCKS5(host, port);
      break;
    // Both types share one function, which tells them apart after it has reached the proxy.
    case PROXYTYPE_HTTP11:
    case PROXYTYPE_HTTP11QUERY:
      LogPrint(4, "ProxySocket::Connect(%s , %d) (PROXYTYPE_HTTP11) Start\r\n", host.c_str(), port);
      ok = ConnectHTTP11(host, port);
      break;
    case PROXYTYPE_SOCKS4:
    case PROXYTYPE_SOCKS4A:
      LogPrint(4, "ProxySocket::Connect(%s , %d) (PROXYTYPE_SOCKS4) Start\r\n", host.c_str(), port);
      ok = ConnectSOCKS4(host, port);
      break;
    default:
      SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
      ok = false;
      break;
  }
  if (ok) {
    LogPrint(5, "Success to Connect ProxySocket::Connect() End\r\n");
  } else {
    LogPrint(5, "[Error]Failt to Connect ProxySocket::Connect() End\r\n");
    // Saved around Close(), which may itself change the last error.
    int error = GetLastSocketError();
    Close();
    SetLastSocketError(error);
  }
  return ok;
}

bool ProxySocket::ConnectNOPROXY(const std::string& host, int port) {
  LogPrint(5, "ProxySocket::ConnectNOPROXY(%s , %d) Start\r\n", host.c_str(), port);
  if (!Socket::Connect(host, port)) {
    SetLastSocketError(PROXYSOCKET_ERROR_NOCONN);
    return false;
  }
  return true;
}

// Opens the TCP connection to the proxy itself; the destination is named only later, in the
// handshake's request.
bool ProxySocket::ConnectToProxy() {
  LogPrint(5, "Socket::Connect to Proxy(%s , %d) \r\n", m_ProxyData.host.c_str(), m_ProxyData.port);
  if (!Socket::Connect(m_ProxyData.host, m_ProxyData.port)) {
    LogPrint(5, "[Error]Fail Socket::Connect to Proxy(%s , %d) \r\n", m_ProxyData.host.c_str(),
             m_ProxyData.port);
    SetLastSocketError(PROXYSOCKET_ERROR_NOCONN);
    return false;
  }
  return true;
}

// One request and one fixed 8-byte reply, without a password. The name is resolved locally first,
// and the proxy is asked to do it only when that fails.
bool ProxySocket::ConnectSOCKS4(const std::string& host, int port) {
  LogPrint(5, "ProxySocket::ConnectSOCKS4(%s , %d) Start\r\n", host.c_str(), port);
  if (!ConnectToProxy()) return false;
  ReplyTimeout timeout(descriptor(), kProxyReplySeconds);

  ByteWriter request;
  // Version 4, command 1 (connect), then the port with its high byte first: 443 goes out as 01 BB.
  request.U8(4).U8(1).BE16(uint16_t(port));
  uint32_t address = ResolveHost(host);
  if (address != INADDR_NONE) {
    request.Bytes(&address, 4).U8(0);  // already in network order
  } else {
    // Let the proxy resolve the name (the 4A form).
    request.Bytes("\0\0\0\1", 4).U8(0).Bytes(host.data(), host.size()).U8(0);
  }
  LogPrint(5, "Send  PROXYTYPE_SOCKS4 request\r\n");
  if (!SendExact(request.bytes().data(), request.size())) {
    LogPrint(5, "[error] Could not Send  PROXYTYPE_SOCKS4 request\r\n");
    SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
    return false;
  }
  // Only the first two bytes are judged, but all eight must be read to leave the stream at the
  // destination's first byte.
  uint8_t reply[8];
  if (!RecvExact(reply, sizeof reply)) {
    LogPrint(5, "[error] Could not Recv PROXYTYPE_SOCKS4 response\r\n");
    SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
    return false;
  }
  LogPrint(5, "Recv PROXYTYPE_SOCKS4 response\r\n");
  if (reply[0] != 0) {
    LogPrint(5, "[error] PROXYSOCKET_ERROR_REQUESTFAILED 1 \r\n");
    SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
    return false;
  }
  // 0x5A means granted. Of the refusals, 0x5D reports a user id mismatch and so becomes an
  // authentication error; the others become a general failure.
  if (reply[1] == 0x5A) {
    LogPrint(5, "ProxySocket::ConnectSOCKS4() end .. request granted\r\n");
    return true;
  }
  LogPrint(5, "[error] PROXYSOCKET_ERROR_REQUESTFAILED 2\r\n");
  SetLastSocketError(reply[1] == 0x5D ? PROXYSOCKET_ERROR_AUTHFAILED
                                      : PROXYSOCKET_ERROR_REQUESTFAILED);
  return false;
}

// Up to three exchanges in a fixed order: choice of login method, user and password if the proxy
// picks that method, then the connect request.
bool ProxySocket::ConnectSOCKS5(const std::string& host, int port) {
  LogPrint(5, "ProxySocket::ConnectSOCKS5(%s , %d) Start\r\n", host.c_str(), port);
  if (!ConnectToProxy()) return false;
  ReplyTimeout timeout(descriptor(), kProxyReplySeconds);
  const bool withAuth = m_ProxyData.auth != 0;

  static constexpr uint8_t kNoAuth[] = {5, 1, 0};
  // Version 5, two methods offered: 2 (user and password) and 0 (none). The proxy may pick "none"
  // even when credentials are at hand.
  static constexpr uint8_t kOfferAuth[] = {5, 2, 2, 0};
  LogPrint(5, "Send  PROXYTYPE_SOCKS5 request\r\n");
  if (!(withAuth ? SendExact(kOfferAuth, sizeof kOfferAuth) : SendExact(kNoAuth, sizeof kNoAuth))) {
    LogPrint(5, "[error] Could not Send  PROXYTYPE_SOCKS5 request\r\n");
    SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
    return false;
  }
  uint8_t choice[2];
  if (!RecvExact(choice, 2)) {
    LogPrint(5, "[error] Could not Recv PROXYTYPE_SOCKS5 response\r\n");
    SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
    return false;
  }
  LogPrint(5, "Recv PROXYTYPE_SOCKS5 response\r\n");
  if (choice[0] != 5) {
    LogPrint(5, "[error] PROXYSOCKET_ERROR_REQUESTFAILED 1 \r\n");
    SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
    return false;
  }
  // 0xFF means that no offered method is acceptable. The error code separates credentials that did
  // not help from credentials that were never given.
  if (choice[1] == 0xFF) {
    LogPrint(5, "[error] PROXYSOCKET_ERROR_AUTHFAILED 1 \r\n");
    SetLastSocketError(withAuth ? PROXYSOCKET_ERROR_AUTHFAILED : PROXYSOCKET_ERROR_AUTHREQUIRED);
    return false;
  }
  // With method 0 the login is skipped and the connect request follows at once.
  if (choice[1] != 0) {
    if (choice[1] != 2) {
      LogPrint(5, "[error] PROXYSOCKET_ERROR_AUTHTYPEUNKNOWN 1 \r\n");
      SetLastSocketError(PROXYSOCKET_ERROR_AUTHTYPEUNKNOWN);
      return false;
    }
    // The proxy picked user and password although only "none" was offered, so there is nothing to
    // send.
    if (!withAuth) {
      LogPrint(5, "[error] PROXYSOCKET_ERROR_AUTHNOLOGON 1 \r\n");
      SetLastSocketError(PROXYSOCKET_ERROR_AUTHNOLOGON);
      return false;
    }
    const std::string& user = m_ProxyData.user;
    const std::string& pass = m_ProxyData.password;
    if (user.size() > 255 || pass.size() > 255) {
      // The length bytes cannot carry them.
      LogPrint(5, "[Error] PROXYSOCKET_ERROR_AUTHFAILED \r\n");
      SetLastSocketError(PROXYSOCKET_ERROR_AUTHFAILED);
      return false;
    }
    ByteWriter auth;
    // Starts with 1, the version of the login exchange, not of SOCKS. User "bob" with password
    // "pw" makes 8 bytes: 1, 3, the name, 2, the password.
    auth.U8(1).U8(uint8_t(user.size())).Bytes(user.data(), user.size());
    auth.U8(uint8_t(pass.size())).Bytes(pass.data(), pass.size());
    LogPrint(5, "Send PROXYTYPE_SOCKS5 Authentication (user %s) \r\n", user.c_str());
    std::vector<uint8_t> bytes = auth.Take();
    bool sent = SendExact(bytes.data(), bytes.size());
    // The bytes hold the password in plain text, so they are overwritten before the result of
    // sending is looked at, which covers both outcomes.
    std::fill(bytes.begin(), bytes.end(), 0);
    if (!sent) {
      SetLastSocketError(PROXYSOCKET_ERROR_AUTHFAILED);
      return false;
    }
    uint8_t status[2];
    if (!RecvExact(status, 2)) {
      LogPrint(5, "[Error] Could not Recv PROXYTYPE_SOCKS5 Authentication Response \r\n");
      SetLastSocketError(PROXYSOCKET_ERROR_AUTHFAILED);
      return false;
    }
    LogPrint(5, "Recv PROXYTYPE_SOCKS5 Authentication Response \r\n");
    if (status[1] != 0) {
      LogPrint(5, "[Error] PROXYSOCKET_ERROR_AUTHFAILED \r\n");
      SetLastSocketError(PROXYSOCKET_ERROR_AUTHFAILED);
      return false;
    }
  }

  ByteWriter request;
  // Version 5, command 1 (connect) and a reserved zero.
  request.U8(5).U8(1).U8(0);
  uint32_t address = ResolveHost(host);
  // Address type 1 is four IPv4 bytes, already in network order; type 3 is a length byte and the
  // host name, which the proxy resolves itself.
  if (address != INADDR_NONE) {
    request.U8(1).Bytes(&address, 4);
  } else {
    // The name's length has to fit in one byte.
    if (host.size() > 255) {
      LogPrint(5, "[Error] Could not Send Desired destinatino port(%d) \r\n", port);
      SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
      return false;
    }
    request.U8(3).U8(uint8_t(host.size())).Bytes(host.data(), host.size());
  }
  request.BE16(uint16_t(port));
  LogPrint(5, "Send Desired destinatino port(%d) \r\n", port);
  if (!SendExact(request.bytes().data(), request.size())) {
    LogPrint(5, "[Error] Could not Send Desired destinatino port(%d) \r\n", port);
    SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
    return false;
  }
  // Ten bytes are the whole reply when the bound address is IPv4: 4 of header, 4 of address, 2 of
  // port.
  uint8_t reply[10];
  if (!RecvExact(reply, sizeof reply)) {
    LogPrint(5, "[Error] Could not recv Desired destinatino port response \r\n");
    SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
    return false;
  }
  LogPrint(5, "recv Desired destinatino port response \r\n");
  // A refusal returns without reading any further address bytes, as Connect closes the socket
  // anyway.
  if (reply[0] != 5 || reply[1] != 0) {
    LogPrint(5, "[Error] PROXYSOCKET_ERROR_REQUESTFAILED 3 \r\n");
    SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
    return false;
  }
  // A bound address other than IPv4 makes the reply longer than ten bytes;
  // read its rest so it does not reach the destination's stream.
  size_t extra = 0;
  if (reply[3] == 4) {
    // The full reply is 4 + 16 + 2 = 22 bytes, so 12 remain.
    extra = 22 - sizeof reply;  // 16 address bytes
  } else if (reply[3] == 3 && size_t(reply[4]) + 7 > sizeof reply) {
    // reply[4] is the name's length. A 20-byte name makes 27 bytes in all, so 17 remain.
    extra = size_t(reply[4]) + 7 - sizeof reply;  // length byte, name, port
  }
  // The largest remainder is 255 + 7 - 10 = 252 bytes, which fits.
  uint8_t rest[300];
  if (extra && !RecvExact(rest, extra)) {
    LogPrint(5, "[Error] Could not recv Desired destinatino port response \r\n");
    SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
    return false;
  }
  LogPrint(5, "ProxySocket::ConnectSOCKS5() End ... connection established OK\r\n");
  return true;
}

bool ProxySocket::SendRequest(const std::string& request, const char* failLine) {
  if (!SendExact(request.data(), request.size())) {
    // The text goes through "%s" so that a percent sign in it is not taken as a format.
    LogPrint(5, "%s", failLine);
    SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
    return false;
  }
  return true;
}

// True means only that a status line arrived; the caller has to judge the code, which is 0 when
// the line holds no number.
bool ProxySocket::ReadStatus(int* code, const char* failLine) {
  char line[1024];
  if (!ReadLine(line, sizeof line, "\r\n")) {
    LogPrint(5, "%s", failLine);
    SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
    return false;
  }
  LogPrint(5, "%s\r\n", line);
  *code = StatusCode(line);
  return true;
}

// Reads header lines up to and including the blank one and, if answer is given, notes what a
// refusal says about NTLM and its body. lineSize must not exceed the 1024-byte buffer. Fails when
// no blank line comes within kMaxHeaderLines, so an endless header cannot hold the handshake.
bool ProxySocket::SkipHeaders(size_t lineSize, ProxyAnswer* answer) {
  char line[1024];
  for (int n = 0; n < kMaxHeaderLines; ++n) {
    if (!ReadLine(line, lineSize, "\r\n")) {
      SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
      return false;
    }
    // ReadLine leaves the line end in place, so the blank line that closes the headers is exactly
    // "\r\n".
    if (std::strcmp(line, "\r\n") == 0) return true;
    // Without an answer to fill, the lines are only consumed.
    if (!answer) continue;
    if (const char* at = std::strstr(line, kNtlmHeader)) {
      std::string value = at + std::strlen(kNtlmHeader);
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
      answer->ntlmChallenge = value;
    } else if (std::strcmp(line, "Proxy-Authenticate: NTLM\r\n") == 0) {
      answer->ntlmOffered = true;
    } else if (::strncasecmp(line, "Content-Length:", 15) == 0) {
      // strtoul skips blanks after the colon and gives 0 if no number follows, which DiscardBody
      // takes as "no body".
      answer->contentLength = size_t(std::strtoul(line + 15, nullptr, 10));
    }
  }
  SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
  return false;
}

// A refusal's body stands between its headers and the answer to the next
// request on the same connection; it is read and dropped.
bool ProxySocket::DiscardBody(size_t length) {
  // Checked before reading, so an oversized body ends the attempt at once.
  if (length > kMaxRefusalBody) {
    SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
    return false;
  }
  char buf[4096];
  while (length > 0) {
    // Reads in pieces of the buffer's size: 10000 bytes go as 4096, 4096 and 1808.
    size_t n = std::min(length, sizeof buf);
    if (!RecvExact(buf, n)) {
      SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
      return false;
    }
    length -= n;
  }
  return true;
}

// Asks the proxy for a tunnel. Without credentials there is a single round. With them the first
// request carries both Basic and the NTLM opening message; a 200 ends it there, while a refusal
// with a challenge leads to a last request answering it. If NTLM is offered without a challenge, a
// round with NTLM alone on a new connection comes in between.
bool ProxySocket::ConnectHTTP11(const std::string& host, int port) {
  LogPrint(5, "ProxySocket::ConnectHTTP11(%s , %d) start\r\n", host.c_str(), port);
  if (!ConnectToProxy()) return false;
  // No CONNECT is sent for this type: the destination is noted in m_ProxyData and the socket stays
  // connected to the proxy itself.
  if (m_ProxyData.type == PROXYTYPE_HTTP11QUERY) {
    LogPrint(5, "[Error] m_ProxyData.GetType() == PROXYTYPE_HTTP11QUERY \r\n");
    m_ProxyData.SetTargetHost(host);
    m_ProxyData.SetTargetPort(port);
    return true;
  }
  ReplyTimeout timeout(descriptor(), kProxyReplySeconds);
  const bool withAuth = m_ProxyData.auth != 0;
  const std::string target = host + ":" + std::to_string(port);
  // Shared by all requests. It ends after the User-Agent line, so each request adds its remaining
  // headers and the closing blank line.
  const std::string head = "CONNECT " + target + " HTTP/1.0\r\n" + kUserAgent;

  std::string request;
  if (!withAuth) {
    request = head + "Host: " + host + "\r\n" + kFixedHeaders + "\r\n";
    LogPrint(5, "No Auth Mode : %s \r\n", request.c_str());
  } else {
    LogPrint(5, "Auth Mode Start \r\n");
    const std::string& user = m_ProxyData.user;
    const std::string& pass = m_ProxyData.password;
    // Basic and NTLM both need a user and a password, so nothing is sent without them.
    if (user.empty() || pass.empty()) {
      LogPrint(5, "Auto Mode, but id or pw invalid\r\n");
      return false;
    }
    // User, colon and password together are cut to 255 characters.
    std::string credentials = (user + ":" + pass).substr(0, 255);
    std::string basic = Base64Encode(credentials);
    std::fill(credentials.begin(), credentials.end(), '\0');
    // "CORP\alice" is split into domain CORP and user alice; without a backslash the domain is the
    // fixed text DOMAIN. Basic above uses the name unsplit.
    size_t backslash = user.find('\\');
    std::string domain = backslash == std::string::npos ? "DOMAIN" : user.substr(0, backslash);
    std::string name = backslash == std::string::npos ? user : user.substr(backslash + 1);
    m_ntlm.SetNames(name, pass, LocalHostNameUpper(), domain);
    LogPrint(5, "NTLM domain(%s) workstation(%s) user(%s)\r\n", m_ntlm.domain.c_str(),
             m_ntlm.workstation.c_str(), m_ntlm.user.c_str());
    std::string common = head + "Host: " + target + "\r\n" + kFixedHeaders;
    // Offering both schemes at once lets a proxy that accepts Basic grant the tunnel in the first
    // round.
    request = common + "Proxy-Authorization: Basic " + basic + "\r\nProxy-Authorization: NTLM " +
              m_ntlm.BuildType1() + "\r\n\r\n";
    std::fill(basic.begin(), basic.end(), '\0');
    // The logged copy is put together separately, with asterisks in place of the credentials.
    LogPrint(5, "Auth Mode : %s \r\n",
             (common + "Proxy-Authorization: Basic ****\r\nProxy-Authorization: NTLM ****\r\n\r\n")
                 .c_str());
  }

  LogPrint(5, "Send  PROXYTYPE_HTTP11 request \r\n");
  bool sent = SendRequest(request, "[Error] Could not Send  PROXYTYPE_HTTP11 request \r\n");
  // The request may contain the Basic credentials, so it is overwritten whether or not it was
  // sent.
  std::fill(request.begin(), request.end(), '\0');
  if (!sent) return false;
  int status = 0;
  if (!ReadStatus(&status, "[Error] Could not recv  PROXYTYPE_HTTP11 response \r\n")) return false;

  if (status == 200) {
    // The headers have to be read through the blank line, so that the next byte received belongs
    // to the destination.
    if (!SkipHeaders(1024, nullptr)) return false;
    LogPrint(5, "ProxySocket::ConnectHTTP11() end ... 200OK established\r\n");
    return true;
  }
  // Only 401 and 407 ask for credentials; any other status ends the attempt.
  if (status != 401 && status != 407) {
    LogPrint(5, "[Error] Recv other UnAuthorized err msg(%d)\r\n", status);
    SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
    return false;
  }
  LogPrint(5, "[Error] Recv %d UnAuthorized\r\n", status);
  ProxyAnswer answer;
  if (!SkipHeaders(512, &answer)) return false;
  // Lets the caller tell rejected credentials from missing ones.
  const int refused = withAuth ? PROXYSOCKET_ERROR_AUTHFAILED : PROXYSOCKET_ERROR_AUTHREQUIRED;
  if (!withAuth) {
    // Without credentials there is nothing to answer a challenge with.
    SetLastSocketError(refused);
    return false;
  }
  if (answer.ntlmChallenge.empty() && answer.ntlmOffered) {
    // The proxy judged the Basic credentials and offers NTLM afresh: ask
    // again, on a new connection, with the NTLM negotiate message alone.
    LogPrint(5, "Proxy offers NTLM without a challenge; negotiating NTLM alone\r\n");
    // A new connection also leaves the refusal's unread body behind, so it need not be discarded.
    Close();
    if (!Create() || !ConnectToProxy()) return false;
    std::string common = head + "Host: " + target + "\r\n" + kFixedHeaders;
    if (!SendRequest(common + "Proxy-Authorization: NTLM " + m_ntlm.BuildType1() + "\r\n\r\n",
                     "[Error] Could not Send  PROXYTYPE_HTTP11 request \r\n") ||
        !ReadStatus(&status, "[Error] Could not recv  PROXYTYPE_HTTP11 response \r\n"))
      return false;
    if (status == 200) {
      if (!SkipHeaders(1024, nullptr)) return false;
      LogPrint(5, "ProxySocket::ConnectHTTP11() end ... 200OK established\r\n");
      return true;
    }
    // Cleared so that the offer and body length from the first refusal do not mix with the second.
    answer = ProxyAnswer{};
    if ((status != 401 && status != 407) || !SkipHeaders(512, &answer)) {
      SetLastSocketError(refused);
      return false;
    }
  }
  const std::string challenge = answer.ntlmChallenge;
  // Without a challenge there is nothing for NTLM to answer, so the refusal stands.
  if (challenge.empty()) {
    SetLastSocketError(refused);
    return false;
  }
  // The challenge belongs to this connection, so the answer must go out on it. The refusal's body
  // has to be read first, or its text would be taken for the next status line.
  if (!DiscardBody(answer.contentLength)) return false;
  LogPrint(5, "Recved type2 key :%s\r\n", challenge.c_str());
  m_ntlm.ParseType2(challenge);
  // False when the decoded message is shorter than 32 bytes and so holds no complete challenge.
  if (!m_ntlm.challengeReceived) {
    LogPrint(5, "NTML's nounce is NULL.\r\n");
    return false;
  }
  LogPrint(5, "NTML's nounce is %02x%02x%02x%02x%02x%02x%02x%02x\n", m_ntlm.challenge[0],
           m_ntlm.challenge[1], m_ntlm.challenge[2], m_ntlm.challenge[3], m_ntlm.challenge[4],
           m_ntlm.challenge[5], m_ntlm.challenge[6], m_ntlm.challenge[7]);
  std::string common = head + "Host: " + target + "\r\n" + kFixedHeaders;
  // BuildType3 encrypts the challenge stored by ParseType2 just above, so the two calls cannot
  // change places.
  std::string type3 = common + "Proxy-Authorization: NTLM " + m_ntlm.BuildType3() + "\r\n\r\n";
  LogPrint(5, "Send  PROXYTYPE_HTTP11 type3 Msg : %s\r\n",
           (common + "Proxy-Authorization: NTLM ****\r\n\r\n").c_str());
  if (!SendRequest(type3, "[Error] Could not Send  PROXYTYPE_HTTP11 type3 request \r\n"))
    return false;
  LogPrint(5, "Send  PROXYTYPE_HTTP11 type3 Msg Success\r\n");
  char line[1024];
  if (!ReadLine(line, sizeof line, "\r\n")) {
    LogPrint(5, "[Error] Could not recv  PROXYTYPE_HTTP11 type3 response \r\n");
    SetLastSocketError(PROXYSOCKET_ERROR_REQUESTFAILED);
    return false;
  }
  LogPrint(5, "Recv  PROXYTYPE_HTTP11 type3 Msg : %s\r\n", line);
  // This is the last round: a further 401 or 407 is not answered again but reported as refused
  // credentials.
  if (StatusCode(line) != 200) {
    SetLastSocketError(refused);
    return false;
  }
  if (!SkipHeaders(1024, nullptr)) return false;
  LogPrint(5, "ProxySocket::ConnectHTTP11() end ... 200OK established\r\n");
  return true;
}

}  // namespace zarvik::transport
