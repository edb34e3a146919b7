// Tunnelling through real proxy servers started on loopback for each test:
// dante (SOCKS4, SOCKS5, SOCKS5 with user/password), tinyproxy (HTTP CONNECT,
// with and without Basic authentication) and squid with its NTLM helper that
// accepts any credentials.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "loopback_pair.h"
#include "scripted_peer.h"
#include "zarvik/platform/processes.h"
#include "zarvik/platform/registry.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/transport/blastsock.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::transport {
namespace {

using testing::ClosedPort;
using testing::ReadN;
using testing::ScriptedPeer;
using testing::UseProxy;
using testing::Write;
using zarvik::testing::ScopedEnv;
using zarvik::testing::ScratchDir;
using zarvik::testing::WriteFile;

// The account dante checks SOCKS5 user/password logins against; scripts/setup
// creates it.
constexpr char kSocksUser[] = "zarviksocks";
// Must match the password of the account set up for dante; with any other value the first login in
// Socks5WithUserAndPassword fails.
constexpr char kSocksPassword[] = "socks-test-pw";

// A proxy server process for the lifetime of the object.
class ProxyServer {
 public:
  // Starts the program and blocks until it answers on the port or 20 seconds pass. A constructor
  // cannot return a result, so the outcome is left in missing_ and ready_, and a test has to look
  // at both before it uses the proxy.
  ProxyServer(const std::string& program, std::vector<std::string> args, int port) : port_(port) {
    // A program that is not installed returns here at once: nothing is started, pid_ stays -1, and
    // no time is spent polling a port nobody will open.
    if (platform::ResolveProgram(program).empty()) {
      missing_ = program;
      return;
    }
    args.insert(args.begin(), program);
    pid_ = platform::StartProcess(args);
    // Ready when it accepts connections.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each round tries a new Socket; a refused connect means the server is still starting, so it
    // waits 100 ms and tries again. When the deadline passes, ready_ simply stays false.
    while (std::chrono::steady_clock::now() < deadline) {
      Socket probe;
      probe.Create();
      if (probe.Connect("127.0.0.1", port_)) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~ProxyServer() {
    // The guard matters because kill() with 0 signals the test's own process group and with -1
    // every process it may signal, and pid_ is -1 when nothing was started.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    // squid and dante leave children; end the whole group of names we know.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  bool ready() const { return ready_; }
  const std::string& missing() const { return missing_; }

 private:
  int port_;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string missing_;
};

// A free loopback port for a server to bind.
int FreePort() { return ClosedPort(); }

// The destination behind the proxy: greets and echoes one line.
class EchoDestination {
 public:
  // The script sends 19 bytes, waits for four and returns them, after which ScriptedPeer closes
  // the connection. So one connection carries one exchange. ReadN gives up after five seconds of
  // silence, so a client that never writes delays the thread but does not hang it.
  EchoDestination()
      : peer_([](int fd, int) {
          Write(fd, "hello from the host");
          std::string got = ReadN(fd, 4);
          Write(fd, got);
        }) {}
  int port() const { return peer_.port(); }

 private:
  ScriptedPeer peer_;
};

// The destination speaks first, so its greeting can arrive right behind the proxy's own reply;
// reading exactly 19 bytes shows that the handshake neither swallowed any of them nor left reply
// bytes in front. The four bytes sent back then prove the other direction. A failed ASSERT leaves
// only this helper, and the calling test goes on.
void ExpectTunnelWorks(ProxySocket& s, int destPort) {
  ASSERT_TRUE(s.Connect("127.0.0.1", destPort)) << "error " << GetLastSocketError();
  char hello[19];
  ASSERT_TRUE(s.RecvExact(hello, sizeof hello));
  EXPECT_EQ(std::string(hello, sizeof hello), "hello from the host");
  ASSERT_TRUE(s.SendExact("ping", 4));
  char echo[4];
  ASSERT_TRUE(s.RecvExact(echo, 4));
  EXPECT_EQ(std::string(echo, 4), "ping");
}

// A macro rather than a function, because GTEST_SKIP and ASSERT_TRUE return from the function they
// stand in, and that has to be the test body. The missing program is checked first: such a server
// is not ready either, and would otherwise count as a failure instead of a skip.
#define REQUIRE_SERVER(server)                                                      \
  do {                                                                              \
    if (!(server).missing().empty())                                                \
      GTEST_SKIP() << (server).missing() << " is not installed; run scripts/setup"; \
    ASSERT_TRUE((server).ready()) << "the proxy did not start";                     \
  } while (0)

class Dante : public ::testing::Test {
 protected:
  // Writes a configuration for the given socksmethod ("none" or "username") and starts dante with
  // it. The port is kept in port_, so that the configuration, the readiness probe and the test's
  // UseProxy call all name the same one.
  std::unique_ptr<ProxyServer> Start(const std::string& method) {
    port_ = FreePort();
    // The configuration below makes dante work as nobody for unprivileged steps, and that account
    // needs access to this directory too.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
    // clientmethod covers the bare TCP connection and socksmethod the SOCKS login, so only the
    // latter varies between tests. Both pass rules admit loopback clients alone.
    WriteFile(dir_ / "danted.conf", "logoutput: " + (dir_ / "danted.log").string() +
                                        "\n"
                                        "internal: 127.0.0.1 port = " +
                                        std::to_string(port_) +
                                        "\n"
                                        "external: 127.0.0.1\n"
                                        "clientmethod: none\n"
                                        "socksmethod: " +
                                        method +
                                        "\n"
                                        "user.privileged: root\n"
                                        "user.unprivileged: nobody\n"
                                        "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                        "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n");
    // Without -D dante stays in the foreground, so the process started here is the server itself
    // and the signals in ~ProxyServer reach it.
    return std::make_unique<ProxyServer>(
        "danted",
        std::vector<std::string>{"-f", (dir_ / "danted.conf").string(), "-p",
                                 (dir_ / "d.pid").string()},
        port_);
  }
  // The tests hold the server in a local variable, which is destroyed before these members. The
  // directory with its configuration and log, and the destination, therefore outlive the proxy
  // that uses them.
  ScratchDir dir_;
  int port_ = 0;
  EchoDestination dest_;
};

TEST_F(Dante, Socks4AndSocks5WithoutAuthentication) {
  auto server = Start("none");
  REQUIRE_SERVER(*server);
  // One server answers both protocol versions on the same port, so only the type given to the
  // socket changes.
  for (int type : {PROXYTYPE_SOCKS4, PROXYTYPE_SOCKS5}) {
    ProxySocket s;
    ASSERT_TRUE(s.Create());
    UseProxy(s, type, port_);
    ExpectTunnelWorks(s, dest_.port());
  }
}

TEST_F(Dante, Socks5WithUserAndPassword) {
  auto server = Start("username");
  REQUIRE_SERVER(*server);
  {
    ProxySocket s;
    ASSERT_TRUE(s.Create());
    UseProxy(s, PROXYTYPE_SOCKS5, port_, kSocksUser, kSocksPassword);
    ExpectTunnelWorks(s, dest_.port());
  }
  // The same server now refuses two more logins, and the error codes must tell them apart: a
  // password that was sent and rejected gives AUTHFAILED, while having no credentials to offer a
  // proxy that insists on them gives AUTHREQUIRED.
  ProxySocket wrong;
  ASSERT_TRUE(wrong.Create());
  UseProxy(wrong, PROXYTYPE_SOCKS5, port_, kSocksUser, "not-the-password");
  EXPECT_FALSE(wrong.Connect("127.0.0.1", dest_.port()));
  EXPECT_EQ(GetLastSocketError(), PROXYSOCKET_ERROR_AUTHFAILED);
  ProxySocket none;
  ASSERT_TRUE(none.Create());
  UseProxy(none, PROXYTYPE_SOCKS5, port_);
  EXPECT_FALSE(none.Connect("127.0.0.1", dest_.port()));
  EXPECT_EQ(GetLastSocketError(), PROXYSOCKET_ERROR_AUTHREQUIRED);
}

TEST_F(Dante, BlastsockFallsBackToTheProxyWhenDirectFails) {
  auto server = Start("none");
  REQUIRE_SERVER(*server);
  // The destination's address is only reachable through the proxy from the
  // proxy's point of view here: direct goes to a closed port first.
  blastsock s;
  ASSERT_TRUE(s.Create());
  UseProxy(s, PROXYTYPE_SOCKS5, port_);
  s.SetTunnelingMode(BLASTSOCK_PROXYQUERY);
  EXPECT_FALSE(s.Connect("127.0.0.1", ClosedPort()))
      << "the proxy cannot reach a closed port either";
  // This code shows that the proxy was tried: had Connect stopped after the direct attempt, the
  // error would still be the refused connection's, WSAECONNREFUSED.
  EXPECT_EQ(GetLastSocketError(), PROXYSOCKET_ERROR_REQUESTFAILED);
}

class Tinyproxy : public ::testing::Test {
 protected:
  // extra is appended as the last lines of the configuration and has to bring its own newline; an
  // empty string leaves authentication off.
  std::unique_ptr<ProxyServer> Start(const std::string& extra) {
    port_ = FreePort();
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
    WriteFile(dir_ / "tinyproxy.conf",
              "Port " + std::to_string(port_) +
                  "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nMaxClients 20\n"
                  "LogLevel Info\nLogFile \"" +
                  (dir_ / "tinyproxy.log").string() + "\"\nPidFile \"" +
                  (dir_ / "tinyproxy.pid").string() + "\"\n" + extra);
    // With -d tinyproxy does not detach, so the pid that ~ProxyServer signals stays the server's.
    return std::make_unique<ProxyServer>(
        "tinyproxy", std::vector<std::string>{"-d", "-c", (dir_ / "tinyproxy.conf").string()},
        port_);
  }
  ScratchDir dir_;
  int port_ = 0;
  EchoDestination dest_;
};

TEST_F(Tinyproxy, ConnectWithoutAuthentication) {
  auto server = Start("");
  REQUIRE_SERVER(*server);
  ProxySocket s;
  ASSERT_TRUE(s.Create());
  UseProxy(s, PROXYTYPE_HTTP11, port_);
  ExpectTunnelWorks(s, dest_.port());
}

TEST_F(Tinyproxy, ConnectWithBasicAuthentication) {
  // The name and password here have to equal those passed to UseProxy below.
  auto server = Start("BasicAuth tech s3cret\n");
  REQUIRE_SERVER(*server);
  {
    ProxySocket s;
    ASSERT_TRUE(s.Create());
    UseProxy(s, PROXYTYPE_HTTP11, port_, "tech", "s3cret");
    ExpectTunnelWorks(s, dest_.port());
  }
  // Without credentials the proxy refuses the CONNECT, which must surface as AUTHREQUIRED rather
  // than as a general request failure.
  ProxySocket none;
  ASSERT_TRUE(none.Create());
  UseProxy(none, PROXYTYPE_HTTP11, port_);
  EXPECT_FALSE(none.Connect("127.0.0.1", dest_.port()));
  EXPECT_EQ(GetLastSocketError(), PROXYSOCKET_ERROR_AUTHREQUIRED);
}

// Discovery with nothing set but the desktop's proxy settings (KDE's, then
// GNOME's where its schema is installed) finds the proxy and tunnels through it.
TEST_F(Tinyproxy, DiscoveryFromTheDesktopsSettingsConnectsThroughIt) {
  auto server = Start("");
  REQUIRE_SERVER(*server);
  ScratchDir registry, config;
  // Points the registry at an empty directory, so that settings stored on the machine running the
  // test cannot take part in the discovery.
  platform::Registry::OverrideDefaultFolder(registry.str());
  // The override is global and would leak into later tests. Undoing it in a destructor covers the
  // early returns of the ASSERT macros too, and since back is declared after the directories, it
  // runs before they are removed.
  struct RegistryBack {
    ~RegistryBack() { platform::Registry::OverrideDefaultFolder(""); }
  } back;
  // Both desktops' settings files are looked up below this directory. GLib settles its
  // configuration directory and default settings backend once per process, so these two variables
  // have to be set before GSettings is first used.
  ScopedEnv home("XDG_CONFIG_HOME", config.str());
  ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
  // Replaces proxy variables inherited from the calling shell, which could otherwise supply a
  // proxy of their own.
  ScopedEnv http("http_proxy", ""), https("https_proxy", ""), httpUpper("HTTP_PROXY", ""),
      httpsUpper("HTTPS_PROXY", "");
  const std::string port = std::to_string(port_);
  WriteFile(config / "kioslaverc", "[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1 " +
                                       port + "\nNoProxyFor=\n");
  std::filesystem::create_directories(config / "glib-2.0/settings");
  // The keyfile backend names a group after the settings path and stores values as GVariant text,
  // hence the quotes around strings and none around the port.
  WriteFile(
      config / "glib-2.0/settings/keyfile",
      "[system/proxy]\nmode='manual'\n[system/proxy/http]\nhost='127.0.0.1'\nport=" + port + "\n");
  // The default source is null where no schemas are installed at all. The lookup comes first
  // because GSettings aborts the process when asked for a schema that does not exist.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
  std::vector<std::string> desktops = {"KDE"};
  if (schema) {
    // Only the schema's existence matters. The pointer is compared with null once more at the end,
    // but not dereferenced after this.
    g_settings_schema_unref(schema);
    desktops.push_back("GNOME");
  }
  for (const std::string& desktop : desktops) {
    SCOPED_TRACE(desktop);
    // Both settings files are present in each round, so the desktop's name is what changes between
    // them.
    ScopedEnv named("XDG_CURRENT_DESKTOP", desktop);
    blastsock s;
    ASSERT_TRUE(s.Create());
    ASSERT_TRUE(
        s.TunnelingInit(BLASTSOCK_PROXYQUERY, 0, 1, 0, 1, platform::Hive::CurrentUser, nullptr));
    ASSERT_TRUE(s.selectedProxy());
    EXPECT_EQ(s.selectedProxy()->type, PROXYTYPE_HTTP11);
    EXPECT_EQ(s.selectedProxy()->host, "127.0.0.1");
    EXPECT_EQ(s.selectedProxy()->port, port_);
    // The tunnel as the fallback after a failed direct connect makes it.
    ExpectTunnelWorks(static_cast<ProxySocket&>(s), dest_.port());
  }
  // Comes last so that KDE's round has already run. A failure recorded there still makes the test
  // fail, because a skip does not hide it.
  if (!schema) GTEST_SKIP() << "GNOME's case: org.gnome.system.proxy is not installed";
}

class Squid : public ::testing::Test {
 protected:
  std::unique_ptr<ProxyServer> Start() {
    port_ = FreePort();
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
    std::string d = dir_.str();
    // The authed rule followed by deny all means no request passes without a login, which forces
    // the NTLM exchange. A shutdown_lifetime of 0 keeps squid from waiting for open clients after
    // SIGTERM, as ~ProxyServer allows only 200 ms before SIGKILL.
    WriteFile(dir_ / "squid.conf", "http_port 127.0.0.1:" + std::to_string(port_) +
                                       "\n"
                                       "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\n"
                                       "auth_param ntlm children 2\n"
                                       "acl authed proxy_auth REQUIRED\n"
                                       "http_access allow authed\n"
                                       "http_access deny all\n"
                                       "cache deny all\n"
                                       "pid_filename " +
                                       d + "/squid.pid\ncache_log " + d +
                                       "/cache.log\naccess_log " + d +
                                       "/access.log\ncoredump_dir " + d +
                                       "\nnetdb_filename none\nshutdown_lifetime 0 seconds\n");
    // -N keeps squid in the foreground as a single process, so the stored pid is the one to
    // signal.
    return std::make_unique<ProxyServer>(
        "squid", std::vector<std::string>{"-N", "-f", (dir_ / "squid.conf").string()}, port_);
  }
  ScratchDir dir_;
  int port_ = 0;
  EchoDestination dest_;
};

TEST_F(Squid, NtlmChallengeAndAnswerComplete) {
  auto server = Start();
  REQUIRE_SERVER(*server);
  ProxySocket s;
  ASSERT_TRUE(s.Create());
  UseProxy(s, PROXYTYPE_HTTP11, port_, "CORP\\tech", "any-password");
  ExpectTunnelWorks(s, dest_.port());
  // A working tunnel alone would not show how it was authorised; this flag confirms that the
  // proxy's NTLM challenge really arrived.
  EXPECT_TRUE(s.m_ntlm.challengeReceived) << "the proxy's challenge was answered";
}

}  // namespace
}  // namespace zarvik::transport
