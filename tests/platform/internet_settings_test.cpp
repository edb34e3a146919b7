#include "zarvik/platform/internet_settings.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "zarvik/platform/registry.h"
#include "zarvik/testing/pac_helper.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik::platform {
namespace {

using testing::PacHelperRuns;
using testing::ScopedEnv;
using testing::ScopedPacHelper;
using testing::ScratchDir;
using testing::WriteFile;
using testing::WriteShellScript;

// Scheme, credentials, path and surrounding blanks all drop away, leaving host:port; a bare
// "proxy:80" passes through unchanged.
TEST(ProxyText, FromEnvironmentUrls) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://proxy.corp:3128/", "proxy.corp:3128"},
      {"http://user:pw@10.0.0.1:8080", "10.0.0.1:8080"},
      {"proxy:80", "proxy:80"},
      {" https://p.example:443/path ", "p.example:443"},
  };
  for (auto [url, expected] : cases) EXPECT_EQ(ProxyFromUrl(url), expected) << url;
}

// DIRECT ends the list rather than being skipped: "PROXY a:1; DIRECT" keeps a:1, but "DIRECT;
// PROXY a:1" gives nothing. SOCKS entries are passed over, keywords match in either case, and a
// missing port is not filled in.
TEST(ProxyText, FromScriptResults) {
  const std::pair<const char*, const char*> cases[] = {
      {"PROXY a.corp:8080; PROXY b.corp:3128", "a.corp:8080;b.corp:3128"},
      {"PROXY a:1; DIRECT", "a:1"},
      {"DIRECT", ""},
      {"DIRECT; PROXY a:1", ""},
      {"SOCKS s:1080; proxy p:2", "p:2"},
      {"PROXY hostonly", "hostonly"},
      {"HTTPS h:443", "h:443"},
      {"nonsense", ""},
      {";;", ""},
  };
  for (auto [result, expected] : cases) EXPECT_EQ(PacResultToProxyList(result), expected) << result;
}

TEST(PacScript, StandardHelpersBehave) {
  // The script reports through its own return value: the first false entry comes back as a proxy
  // named failed-check with its zero-based index, so failed-check:2 means the first dnsDomainIs
  // call. The last entry checks that the host argument arrives without scheme, port or path.
  const std::string script = R"(
    function FindProxyForURL(url, host) {
      var checks = [
        isPlainHostName('intranet'), !isPlainHostName('a.b'),
        dnsDomainIs('www.corp.example', '.corp.example'), !dnsDomainIs('corp.example', '.other'),
        localHostOrDomainIs('www', 'www.corp.example'), localHostOrDomainIs('www.corp.example', 'www.corp.example'),
        !localHostOrDomainIs('www.other', 'www.corp.example'),
        dnsDomainLevels('a.b.c') == 2, dnsDomainLevels('a') == 0,
        isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0'), !isInNet('11.1.2.3', '10.0.0.0', '255.0.0.0'),
        isInNet('localhost', '127.0.0.0', '255.0.0.0'),
        dnsResolve('localhost') == '127.0.0.1', dnsResolve('no-such-host.invalid') === null,
        isResolvable('localhost'), !isResolvable('no-such-host.invalid'),
        typeof myIpAddress() == 'string',
        shExpMatch('http://www.corp.example/x', '*.corp.example/*'), !shExpMatch('abc', 'a?'), shExpMatch('a.c', 'a.c'),
        !shExpMatch('abc', 'a.c'),
        weekdayRange('SUN', 'SAT'), timeRange(0, 24), dateRange(1, 31), dateRange('JAN', 'DEC'),
        host == 'relay.example'
      ];
      for (var i = 0; i < checks.length; i++) if (!checks[i]) return 'PROXY failed-check:' + i;
      return 'PROXY ok.corp:8080; DIRECT';
    })";
  auto result = RunPacScript(script, "https://relay.example:443/path");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.proxyList, "ok.corp:8080");
}

TEST(PacScript, BrokenScriptsFailCleanly) {
  // In order: a throw while running, a syntax error, a missing entry function, a result that is
  // not a string, and unbounded growth.
  const char* scripts[] = {
      "function FindProxyForURL(u, h) { throw new Error('boom'); }",
      "this is not javascript",
      "var x = 1;",
      "function FindProxyForURL(u, h) { return 42; }",
      // Runs into the script engine's memory ceiling within a few dozen rounds.
      "function FindProxyForURL(u, h) { var s = 'x'; for (;;) s = s + s; }",
  };
  for (const char* script : scripts) {
    // No time limit is passed here, so the growing string has to end by its size: it doubles each
    // round, and thirty rounds would already make 2^30 characters.
    auto result = RunPacScript(script, "https://relay.example/");
    EXPECT_FALSE(result.ok) << script;
    EXPECT_FALSE(result.error.empty()) << script;
  }
}

TEST(PacScript, LoopingScriptIsStoppedByTheTimeBound) {
  ScopedPacHelper helper;
  ScratchDir dir;
  WriteFile(dir / "loop.pac", "function FindProxyForURL(u, h) { for (;;) {} }");
  // A steady clock keeps the measurement right even if the system time is changed during the run.
  auto start = std::chrono::steady_clock::now();
  auto result = EvaluateProxyAutoConfig("file://" + (dir / "loop.pac").string(),
                                        "https://relay.example/", std::chrono::milliseconds(500));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "the script took too long");
  // Ten times the 500 ms limit, which leaves room for a slow machine while still catching an
  // evaluation that ignores its limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(PacScript, EvaluatesAFileScriptInItsOwnProcess) {
  ScopedPacHelper helper;
  ScratchDir dir;
  WriteFile(dir / "ok.pac",
            "function FindProxyForURL(u, h) { return 'PROXY p1:81; PROXY p2:82'; }");
  auto result =
      EvaluateProxyAutoConfig("file://" + (dir / "ok.pac").string(), "https://relay.example/");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.proxyList, "p1:81;p2:82");
  // The folder exists but this file was never written, so the failure comes from reading the
  // script, not from running it.
  auto missing =
      EvaluateProxyAutoConfig("file://" + (dir / "none.pac").string(), "https://relay.example/");
  EXPECT_FALSE(missing.ok);
  auto unsupported = EvaluateProxyAutoConfig("ftp://x/y.pac", "https://relay.example/");
  EXPECT_FALSE(unsupported.ok);
}

// The script runs in the helper program, once per evaluation, and its answer
// comes back through the helper's output.
TEST(PacHelper, RunsTheScriptAndAnswersOnItsOutput) {
  ScratchDir dir;
  // The counting helper records its runs in the folder it is given, and PacHelperRuns must be
  // given the same folder to find them.
  ScopedPacHelper helper(testing::CountingPacHelper(dir.path()).string());
  WriteFile(dir / "ok.pac", "function FindProxyForURL(u, h) { return 'PROXY a:1; DIRECT'; }");
  auto result =
      EvaluateProxyAutoConfig("file://" + (dir / "ok.pac").string(), "https://relay.example/");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.proxyList, "a:1");
  EXPECT_EQ(PacHelperRuns(dir.path()).size(), 1u);
}

// The deadline is the caller's: a script that never ends has its helper
// killed, and reaped, when it passes.
TEST(PacHelper, ALoopingScriptsHelperIsKilledAtTheDeadline) {
  ScratchDir dir;
  ScopedPacHelper helper(testing::CountingPacHelper(dir.path()).string());
  WriteFile(dir / "loop.pac", "function FindProxyForURL(u, h) { for (;;) {} }");
  auto result = EvaluateProxyAutoConfig("file://" + (dir / "loop.pac").string(),
                                        "https://relay.example/", std::chrono::milliseconds(200));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "the script took too long");
  auto runs = PacHelperRuns(dir.path());
  // Stops the test here if nothing was recorded, since runs[0] is read below.
  ASSERT_EQ(runs.size(), 1u);
  errno = 0;
  // Signal 0 delivers nothing and only asks whether the process exists. A killed child that nobody
  // has waited for still counts as existing, so ESRCH shows that it was reaped as well as killed.
  EXPECT_EQ(::kill(pid_t(runs[0]), 0), -1) << "the helper still runs";
  EXPECT_EQ(errno, ESRCH);
}

// Whatever a helper does instead of answering, the evaluation fails with a
// reason and no proxy; a flood of output is not read without end.
TEST(PacHelper, ABrokenHelperGivesAFailure) {
  ScratchDir dir;
  // The script itself is valid and would answer a:1, so each failure below can only come from the
  // helper.
  WriteFile(dir / "ok.pac", "function FindProxyForURL(u, h) { return 'PROXY a:1'; }");
  const std::string script = "file://" + (dir / "ok.pac").string();
  struct Case {
    const char* name;
    const char* body;  // empty: no such program
  };
  // Several entries print the well-formed answer "1\na:1" and then spoil it: death by signal, exit
  // status 3 or a second line must each discard it. The flood repeats "1" lines, so it begins like
  // a success.
  const Case cases[] = {
      {"garbage", "echo garbage"},
      {"crash", "kill -SEGV $$"},
      {"answer-then-crash", "printf '1\\na:1'; kill -KILL $$"},
      {"failure-status", "printf '1\\na:1'; exit 3"},
      {"two-lines", "printf '1\\na:1\\nb:2'"},
      {"nothing", "exit 0"},
      {"flood", "yes 1"},
      {"missing", ""},
  };
  for (const auto& c : cases) {
    // For an empty body nothing is written, and the path names a file that does not exist, so
    // starting the helper fails.
    const auto program = *c.body ? WriteShellScript(dir / c.name, c.body) : dir / c.name;
    ScopedPacHelper helper(program.string());
    auto result = EvaluateProxyAutoConfig(script, "https://relay.example/");
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_TRUE(result.proxyList.empty()) << c.name;
    EXPECT_FALSE(result.error.empty()) << c.name;
  }
}

// A success must survive encoding with its list, and a failure with its error text.
TEST(PacHelper, AnswersDecodeOnlyFromTheirOwnEncoding) {
  PacEvaluation ok{true, "a:1;b:2", ""}, failed{false, "", "script failed: x"};
  auto back = DecodePacAnswer(EncodePacAnswer(ok));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->ok);
  EXPECT_EQ(back->proxyList, "a:1;b:2");
  back = DecodePacAnswer(EncodePacAnswer(failed));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->ok);
  EXPECT_EQ(back->error, "script failed: x");
  // Near misses of a success: no line break after the flag, an unknown flag "2", and a trailing
  // line break after the list. Strict decoding keeps cut-off or extra output from passing as an
  // answer.
  for (const char* text : {"", "1", "2\na:1", "1a:1", "1\na:1\n", "garbage\n"})
    EXPECT_FALSE(DecodePacAnswer(text)) << text;
}

// Serves one HTTP reply on a loopback port.
class OneShotHttpServer {
 public:
  // Binding and listening finish before the thread starts, so a client may connect as soon as the
  // constructor returns, even if accept has not been reached yet.
  explicit OneShotHttpServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves the port at 0, which makes the kernel pick a free one; getsockname below then
    // reads back the number.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread uses this object's members through the captured pointer, so the destructor has to
    // join it before they go away.
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      std::string request;
      // A request may arrive in pieces. Searching all the text gathered so far finds the blank
      // line even when it is split across two reads.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, size_t(n));
      }
      // Stored before the reply is sent, so a caller that has received the reply finds the request
      // in place.
      request_ = request;
      ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  // Shutting the listening socket down wakes an accept that no client ever reached; without that,
  // join would wait forever.
  ~OneShotHttpServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  const std::string& request() const { return request_; }

 private:
  std::string reply_;
  std::string request_;
  int fd_;
  int port_;
  std::thread thread_;
};

TEST(PacScript, FetchesOverHttp) {
  std::string body = "function FindProxyForURL(u, h) { return 'PROXY web.corp:3128'; }";
  {
    // The reply carries no Content-Length, so the client learns where the body ends from the
    // server closing the connection.
    OneShotHttpServer server(
        "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n\r\n" + body);
    std::string error;
    auto script = FetchPacScript("http://127.0.0.1:" + std::to_string(server.port()) + "/proxy.pac",
                                 std::chrono::seconds(5), &error);
    ASSERT_TRUE(script) << error;
    EXPECT_EQ(*script, body);
    // rfind with position 0 can only match at the start, so this is a prefix test on the request
    // line, which names the path without the host.
    EXPECT_EQ(server.request().rfind("GET /proxy.pac HTTP/1.0\r\n", 0), 0u) << server.request();
  }
  {
    OneShotHttpServer server("HTTP/1.1 404 Not Found\r\n\r\n");
    std::string error;
    EXPECT_FALSE(FetchPacScript("http://127.0.0.1:" + std::to_string(server.port()) + "/proxy.pac",
                                std::chrono::seconds(5), &error));
    // The HTTP status has to reach the caller's message, not just a general failure.
    EXPECT_NE(error.find("404"), std::string::npos) << error;
  }
}

class BrowserSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { Registry::OverrideDefaultFolder(dir_.str()); }
  // Runs before the members are destroyed, so the registry stops pointing at the scratch folder
  // while that folder still exists.
  void TearDown() override { Registry::OverrideDefaultFolder(""); }
  ScratchDir dir_;
  // Both spellings of both variables are overridden, so the proxy settings of the machine running
  // the tests cannot decide a result.
  ScopedEnv http_{"http_proxy", ""};
  ScopedEnv https_{"https_proxy", ""};
  ScopedEnv httpUpper_{"HTTP_PROXY", ""};
  ScopedEnv httpsUpper_{"HTTPS_PROXY", ""};
};

TEST_F(BrowserSettingsTest, RegistryValuesComeFirst) {
  auto key = Registry::Get().CreateKey(Hive::CurrentUser, kInternetSettingsKey);
  key->SetDword("ProxyEnable", 1);
  key->SetString("ProxyServer", "browser.corp:8080");
  key->SetString("AutoConfigURL", "http://wpad.corp/proxy.pac");
  key->SetString("ProxyOverride", "<local>");
  // A usable competing value: if the order of sources were reversed, the proxy below would read
  // env.corp:1.
  ScopedEnv env("https_proxy", "http://env.corp:1/");
  auto config = ReadBrowserProxyConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->proxy, "browser.corp:8080");
  EXPECT_EQ(config->autoConfigUrl, "http://wpad.corp/proxy.pac");
  EXPECT_EQ(config->bypass, "<local>");

  // The environment proxy is still set at this point, so this also shows that switching the
  // registry proxy off does not fall back to the environment.
  key->SetDword("ProxyEnable", 0);
  EXPECT_FALSE(ReadBrowserProxyConfig()->proxy) << "a disabled proxy is no proxy";
}

TEST_F(BrowserSettingsTest, EnvironmentWhenTheRegistryHasNothing) {
  // Dereferenced without a check: a configuration is expected even when no source names a proxy.
  EXPECT_FALSE(ReadBrowserProxyConfig()->proxy);
  ScopedEnv env("https_proxy", "http://env.corp:3128/");
  ScopedEnv bypass("no_proxy", "localhost,.corp");
  auto config = ReadBrowserProxyConfig();
  // The variable holds a URL but the configuration holds host:port, the same reduction
  // ProxyFromUrl makes; the no_proxy text is passed on as written.
  EXPECT_EQ(config->proxy, "env.corp:3128");
  EXPECT_EQ(config->bypass, "localhost,.corp");
  EXPECT_TRUE(config->autoConfigUrl.empty());
}

}  // namespace
}  // namespace zarvik::platform
