// The transport's error value: every call reports success as a flag and leaves
// the reason in a per-thread value, the way Winsock does with its last error.
//
// What the value holds:
//  * the Winsock numbers below for the network failures callers react to
//    (refused, timed out, reset ...), so "refused" is tested as 10061 exactly;
//    SocketErrorFromErrno() maps the Linux errno values onto them;
//  * any other OS failure as its plain errno value (always below 10000);
//  * the transport's own codes 20000-20006 (proxy) and 21000-21002 (blastsock).
#pragma once

#include <string>

namespace zarvik::transport {

// Winsock numbers kept for the failures the Linux calls report.
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEMSGSIZE = 10040;  // also: a message too long for a 32-bit frame length
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAEDISCON = 10101;  // the peer closed the stream in order

// Proxy failures.
inline constexpr int PROXYSOCKET_ERROR_NOCONN = 20000;
inline constexpr int PROXYSOCKET_ERROR_REQUESTFAILED = 20001;
inline constexpr int PROXYSOCKET_ERROR_AUTHREQUIRED = 20003;
inline constexpr int PROXYSOCKET_ERROR_AUTHTYPEUNKNOWN = 20004;
inline constexpr int PROXYSOCKET_ERROR_AUTHFAILED = 20005;
inline constexpr int PROXYSOCKET_ERROR_AUTHNOLOGON = 20006;

// blastsock failures.
inline constexpr int BLASTSOCK_ERROR_PARAMETER = 21000;
// The key exchange received something that is not a usable key: a public key
// that is not RSA DER, a ciphertext that does not decrypt, a short key text.
inline constexpr int BLASTSOCK_ERROR_CRYPT = 21001;
inline constexpr int BLASTSOCK_ERROR_QUEUE = 21002;

int GetLastSocketError();
void SetLastSocketError(int code);

// Winsock number for a Linux errno value, or the errno value itself when no
// Winsock number stands for it.
int SocketErrorFromErrno(int err);

// Sets the thread's value from errno (mapped as above) and returns it.
int SetLastSocketErrorFromErrno();

// A short English description of a value, for log lines.
std::string SocketErrorText(int code);

}  // namespace zarvik::transport
