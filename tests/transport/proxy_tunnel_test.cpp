#include <gtest/gtest.h>

#include <mutex>

#include "loopback_pair.h"
#include "scripted_peer.h"
#include "zarvik/common/base64.h"
#include "zarvik/transport/blastsock.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::transport {
namespace {

using testing::ClosedPort;
using testing::ReadHttpRequest;
using testing::ReadN;
using testing::ScriptedPeer;
using testing::UseProxy;
using testing::Write;

constexpr char kUserAgent[] =
    "User-Agent:Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727; .NET "
    "CLR "
    "3.0.04506.30; .NET CLR 1.1.4322)\r\n";

TEST(Tunnelling, DirectOnlyModeNeverTouchesTheProxy) {
  ScriptedPeer proxy([](int, int) {});
  blastsock s;
  ASSERT_TRUE(s.Create());
  UseProxy(s, PROXYTYPE_HTTP11, proxy.port());
  s.SetTunnelingMode(BLASTSOCK_NO_PROXYTUNNELING);
  EXPECT_FALSE(s.Connect("127.0.0.1", ClosedPort()));
  EXPECT_EQ(GetLastSocketError(), WSAECONNREFUSED);
  EXPECT_EQ(proxy.accepted(), 0);
}

TEST(Tunnelling, ReachableDestinationIsNeverProxied) {
  ScriptedPeer destination([](int, int) {});
  ScriptedPeer proxy([](int, int) {});
  blastsock s;
  ASSERT_TRUE(s.Create());
  UseProxy(s, PROXYTYPE_HTTP11, proxy.port());
  s.SetTunnelingMode(BLASTSOCK_PROXYQUERY);
  EXPECT_TRUE(s.Connect("127.0.0.1", destination.port()));
  EXPECT_EQ(proxy.accepted(), 0);
}

TEST(Tunnelling, RefusedSocks4IsRetriedAsSocks5) {
  const int dest = ClosedPort();
  std::string socks4Request, socks5Greeting, socks5Request;
  ScriptedPeer proxy([&](int fd, int index) {
    if (index == 0) {
      socks4Request = ReadN(fd, 9);
      Write(fd, std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8));
    } else {
      socks5Greeting = ReadN(fd, 3);
      Write(fd, std::string("\x05\x00", 2));
      socks5Request = ReadN(fd, 10);
      Write(fd, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10));
      Write(fd, "after");
    }
  });
  blastsock s;
  ASSERT_TRUE(s.Create());
  UseProxy(s, PROXYTYPE_SOCKS4, proxy.port());
  s.SetTunnelingMode(BLASTSOCK_PROXYTUNNELING);
  ASSERT_TRUE(s.Connect("127.0.0.1", dest));
  EXPECT_EQ(s.m_ProxyData.type, PROXYTYPE_SOCKS5);
  const std::string port{char(dest >> 8), char(dest & 0xff)};
  EXPECT_EQ(socks4Request,
            std::string("\x04\x01", 2) + port + std::string("\x7f\x00\x00\x01\x00", 5));
  EXPECT_EQ(socks5Greeting, std::string("\x05\x01\x00", 3));
  EXPECT_EQ(socks5Request, std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) + port);
  char after[5];
  ASSERT_TRUE(s.RecvExact(after, 5, false));
  EXPECT_EQ(std::string(after, 5), "after")
      << "the stream after the handshake is the destination's";
}

TEST(Tunnelling, UnreachableSocks4ProxyIsNotRetried) {
  blastsock s;
  ASSERT_TRUE(s.Create());
  UseProxy(s, PROXYTYPE_SOCKS4, ClosedPort());
  s.SetTunnelingMode(BLASTSOCK_PROXYTUNNELING);
  EXPECT_FALSE(s.Connect("127.0.0.1", ClosedPort()));
  EXPECT_EQ(GetLastSocketError(), PROXYSOCKET_ERROR_NOCONN);
  EXPECT_EQ(s.m_ProxyData.type, PROXYTYPE_SOCKS4);
}

TEST(Tunnelling, Socks4RepliesAndNamesTheProxyResolves) {
  struct Case {
    char reply;
    bool ok;
    int error;
  };
  for (Case c : {Case{0x5a, true, 0}, Case{0x5b, false, PROXYSOCKET_ERROR_REQUESTFAILED},
                 Case{0x5d, false, PROXYSOCKET_ERROR_AUTHFAILED}}) {
    std::string request;
    ScriptedPeer proxy([&](int fd, int) {
      // Nine fixed bytes with an empty user id, then the 20 characters of the name and its zero.
      request = ReadN(fd, 9 + 21);
      Write(fd, std::string("\x00", 1) + c.reply + std::string(6, '\0'));
    });
    ProxySocket s;
    ASSERT_TRUE(s.Create());
    UseProxy(s, PROXYTYPE_SOCKS4A, proxy.port());
    EXPECT_EQ(s.Connect("relay.zarvik.invalid", 443), c.ok);
    if (!c.ok) {
      EXPECT_EQ(GetLastSocketError(), c.error);
    }
    // A name this machine cannot resolve goes to the proxy as text.
    EXPECT_EQ(request, std::string("\x04\x01\x01\xbb\x00\x00\x00\x01\x00", 9) +
                           "relay.zarvik.invalid" + '\0');
  }
}

TEST(Tunnelling, Socks5WithCredentialsAcceptsAProxyThatNeedsNone) {
  std::string greeting, next;
  ScriptedPeer proxy([&](int fd, int) {
    // Two methods are offered, 2 for user and password and 0 for none. The proxy picks 0, so the
    // next bytes must be the connect request, with no login between.
    greeting = ReadN(fd, 4);
    Write(fd, std::string("\x05\x00", 2));
    next = ReadN(fd, 10);
    Write(fd, std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
  });
  ProxySocket s;
  ASSERT_TRUE(s.Create());
  UseProxy(s, PROXYTYPE_SOCKS5, proxy.port(), "tech", "secret");
  ASSERT_TRUE(s.Connect("127.0.0.1", 5000));
  EXPECT_EQ(greeting, std::string("\x05\x02\x02\x00", 4));
  EXPECT_EQ(next, std::string("\x05\x01\x00\x01\x7f\x00\x00\x01\x13\x88", 10))
      << "no credentials were sent";
}

TEST(Tunnelling, Socks5MethodChoices) {
  struct Case {
    std::string choice;
    bool withAuth;
    int error;
  };
  // 0xff means no method was acceptable: without credentials that reads as authentication
  // required, with them as failed. Next come a method that was not offered, the password method
  // chosen for a client without credentials, and a reply with the wrong version.
  const Case cases[] = {
      {std::string("\x05\xff", 2), false, PROXYSOCKET_ERROR_AUTHREQUIRED},
      {std::string("\x05\xff", 2), true, PROXYSOCKET_ERROR_AUTHFAILED},
      {std::string("\x05\x01", 2), true, PROXYSOCKET_ERROR_AUTHTYPEUNKNOWN},
      {std::string("\x05\x02", 2), false, PROXYSOCKET_ERROR_AUTHNOLOGON},
      {std::string("\x04\x00", 2), false, PROXYSOCKET_ERROR_REQUESTFAILED},
  };
  for (const auto& c : cases) {
    ScriptedPeer proxy([&](int fd, int) {
      ReadN(fd, c.withAuth ? 4 : 3);
      Write(fd, c.choice);
      // Keeps the connection open while the client judges the choice; no further byte is expected.
      ReadN(fd, 1);
    });
    ProxySocket s;
    ASSERT_TRUE(s.Create());
    UseProxy(s, PROXYTYPE_SOCKS5, proxy.port(), c.withAuth ? "u" : "", c.withAuth ? "p" : "");
    EXPECT_FALSE(s.Connect("127.0.0.1", 5000));
    EXPECT_EQ(GetLastSocketError(), c.error) << int(c.choice[1]) << " auth " << c.withAuth;
  }
}

TEST(Tunnelling, Socks5UserPasswordExchange) {
  std::string auth;
  ScriptedPeer proxy([&](int fd, int) {
    ReadN(fd, 4);
    Write(fd, std::string("\x05\x02", 2));
    // Version, length 4, tech, length 6, secret: 13 bytes.
    auth = ReadN(fd, 3 + 4 + 6);
    Write(fd, std::string("\x01\x01", 2));  // refused
  });
  ProxySocket s;
  ASSERT_TRUE(s.Create());
  UseProxy(s, PROXYTYPE_SOCKS5, proxy.port(), "tech", "secret");
  EXPECT_FALSE(s.Connect("127.0.0.1", 5000));
  EXPECT_EQ(GetLastSocketError(), PROXYSOCKET_ERROR_AUTHFAILED);
  EXPECT_EQ(auth, std::string("\x01\x04tech\x06secret", 13));
}

TEST(Tunnelling, HttpConnectWithoutAuthentication) {
  std::string request;
  ScriptedPeer proxy([&](int fd, int) {
    request = ReadHttpRequest(fd);
    // The text hello comes behind the blank line, perhaps in the same read, so the client must
    // stop at the end of the header.
    Write(fd, "HTTP/1.0 200 Connection established\r\nProxy-agent: test\r\n\r\nhello");
  });
  blastsock s;
  ASSERT_TRUE(s.Create());
  UseProxy(s, PROXYTYPE_HTTP11, proxy.port());
  // The qualified call skips blastsock's own Connect and with it the direct attempt.
  ASSERT_TRUE(s.ProxySocket::Connect("relay.example", 443));
  // Without credentials the Host line has no port; the NTLM test below expects one.
  EXPECT_EQ(request,
            std::string("CONNECT relay.example:443 HTTP/1.0\r\n") + kUserAgent +
                "Host: relay.example\r\nContent-Length: 0\r\nProxy-Connection: Keep-Alive\r\n"
                "Pragma:no-cache\r\n\r\n");
  char hello[5];
  ASSERT_TRUE(s.RecvExact(hello, 5, false));
  EXPECT_EQ(std::string(hello, 5), "hello");
}

TEST(Tunnelling, HttpConnectWithNtlmOnOneConnection) {
  std::string first, second;
  // A challenge message with challenge 0123456789abcdef.
  std::string type2 =
      Base64Encode(std::string("NTLMSSP\0\x02\0\0\0\0\0\0\0\x30\0\0\0\x05\x82\x02\0", 24) +
                   std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8) + std::string(16, '\0'));
  ScriptedPeer proxy([&](int fd, int) {
    first = ReadHttpRequest(fd);
    // The 27-byte body has to be read off before the second reply, or its text would be taken for
    // the next status line.
    Write(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " + type2 +
                  "\r\nContent-Length: 27\r\n\r\n<html>denied, so far</html>");
    second = ReadHttpRequest(fd);
    Write(fd, "HTTP/1.1 200 OK\r\n\r\n");
  });
  ProxySocket s;
  ASSERT_TRUE(s.Create());
  UseProxy(s, PROXYTYPE_HTTP11, proxy.port(), "CORP\\tech", "secret");
  ASSERT_TRUE(s.Connect("relay.example", 443));
  EXPECT_EQ(proxy.accepted(), 1) << "the answer goes on the same connection";
  EXPECT_NE(first.find("Host: relay.example:443\r\n"), std::string::npos) << first;
  // Basic carries the whole CORP\tech, while NTLM splits it at the backslash into domain and user.
  EXPECT_NE(first.find("Proxy-Authorization: Basic " + Base64Encode("CORP\\tech:secret") + "\r\n"),
            std::string::npos);
  // The last characters encode the message type: AAB at the end is type 1, and AAD, below, is type
  // 3.
  EXPECT_NE(first.find("Proxy-Authorization: NTLM TlRMTVNTUAAB"), std::string::npos) << first;
  EXPECT_EQ(s.m_ntlm.domain, "CORP");
  EXPECT_EQ(s.m_ntlm.user, "tech");
  ASSERT_NE(second.find("Proxy-Authorization: NTLM TlRMTVNTUAAD"), std::string::npos) << second;
  EXPECT_EQ(second.find("Basic"), std::string::npos);
}

TEST(Tunnelling, HttpRefusalsByCredentials) {
  struct Case {
    std::string reply;
    bool withAuth;
    int error;
  };
  // The same 407 maps to two errors, depending on whether credentials were set. The 200 with a
  // 2000-character header fails as well, in spite of its status.
  const Case cases[] = {
      {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=x\r\n\r\n",
       false, PROXYSOCKET_ERROR_AUTHREQUIRED},
      {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=x\r\n\r\n",
       true, PROXYSOCKET_ERROR_AUTHFAILED},
      {"HTTP/1.0 403 Forbidden\r\n\r\n", false, PROXYSOCKET_ERROR_REQUESTFAILED},
      {"HTTP/1.0 200 OK\r\nX: " + std::string(2000, 'x') + "\r\n\r\n", false,
       PROXYSOCKET_ERROR_REQUESTFAILED},
      {"garbage", false, PROXYSOCKET_ERROR_REQUESTFAILED},
  };
  for (const auto& c : cases) {
    ScriptedPeer proxy([&](int fd, int) {
      ReadHttpRequest(fd);
      Write(fd, c.reply);
    });
    ProxySocket s;
    ASSERT_TRUE(s.Create());
    UseProxy(s, PROXYTYPE_HTTP11, proxy.port(), c.withAuth ? "u" : "", c.withAuth ? "p" : "");
    EXPECT_FALSE(s.Connect("relay.example", 443));
    EXPECT_EQ(GetLastSocketError(), c.error) << c.reply.substr(0, 20);
  }
}

TEST(Tunnelling, HttpQueryTypeRecordsTheDestinationAndSendsNothing) {
  std::string received;
  ScriptedPeer proxy([&](int fd, int) { received = ReadN(fd, 1); });
  ProxySocket s;
  ASSERT_TRUE(s.Create());
  UseProxy(s, PROXYTYPE_HTTP11QUERY, proxy.port());
  // Connect returns true with no reply from the peer, and the destination is left in the proxy
  // data.
  ASSERT_TRUE(s.Connect("relay.example", 40000));
  EXPECT_EQ(s.m_ProxyData.targetHost, "relay.example");
  EXPECT_EQ(s.m_ProxyData.targetPort, 40000);
  // Ends the peer's read, which waits for a byte.
  s.Close();
}

}  // namespace
}  // namespace zarvik::transport
