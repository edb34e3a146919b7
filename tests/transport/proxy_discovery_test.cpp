#include "zarvik/transport/proxy_discovery.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "zarvik/common/trace_log.h"
#include "zarvik/platform/internet_settings.h"
#include "zarvik/platform/registry.h"
#include "zarvik/testing/pac_helper.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/transport/blastsock.h"
#include "zarvik/transport/stored_value.h"

namespace zarvik::transport {
namespace {

using platform::Hive;
using platform::Registry;
using zarvik::testing::CountingPacHelper;
using zarvik::testing::PacHelperRuns;
using zarvik::testing::ReadFile;
using zarvik::testing::ScopedEnv;
using zarvik::testing::ScopedPacHelper;
using zarvik::testing::ScratchDir;
using zarvik::testing::WriteFile;

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { Registry::OverrideDefaultFolder(registry_.str()); }
  void TearDown() override { Registry::OverrideDefaultFolder(""); }

  platform::RegKey Product() {
    return *Registry::Get().CreateKey(Hive::LocalMachine, kProxySettingsKey);
  }
  platform::RegKey Browser() {
    return *Registry::Get().CreateKey(Hive::CurrentUser, platform::kInternetSettingsKey);
  }
  void RegistryProxy(const std::string& ip, const std::string& port) {
    Product().SetString("ProxyIP", ip);
    Product().SetString("ProxyPort", port);
  }
  void StoredPassword(const std::string& pw) {
    auto bytes = EncipherStoredValue(pw);
    Product().SetValue("ProxyPW", platform::REG_BINARY, bytes.data(), uint32_t(bytes.size()));
  }
  std::string Pac(const std::string& result) {
    // The script gives the same answer for whatever address it is asked about. The answer stands
    // in single quotes, so it must not contain one.
    WriteFile(scratch_ / "proxy.pac",
              "function FindProxyForURL(u, h) { return '" + result + "'; }");
    return "file://" + (scratch_ / "proxy.pac").string();
  }
  // Discovery as a session runs it, on a socket with its trace.
  blastsock& Discover() {
    // The log is opened first so that the trace covers the discovery done by TunnelingInit.
    sock_.OpenLog((scratch_ / "sock.log").string(), true);
    EXPECT_TRUE(sock_.TunnelingInit(0, 0, 1, 0, 1, Hive::CurrentUser, nullptr));
    return sock_;
  }
  std::string DecodedTrace() {
    std::string text = ReadFile(scratch_ / "sock.log"), out;
    size_t start = 0;
    // Lines end in CRLF, hence the step of 2; text after the last CRLF is left out, and a line
    // that does not decode adds a question mark.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
      out += DecodeTraceLine(text.substr(start, end - start)).value_or("?");
    return out;
  }

  ScratchDir registry_, scratch_;
  ScopedPacHelper helper_;
  // Overrides the shell's own proxy variables for the life of the fixture, so they cannot change
  // the result.
  ScopedEnv a_{"http_proxy", ""}, b_{"https_proxy", ""}, c_{"HTTP_PROXY", ""},
      d_{"HTTPS_PROXY", ""};
  blastsock sock_;
};

TEST_F(DiscoveryTest, NothingConfiguredMeansNoProxy) {
  auto& s = Discover();
  EXPECT_EQ(s.m_ProxyData.type, PROXYTYPE_NOPROXY);
  EXPECT_EQ(s.tunnelingMode(), BLASTSOCK_PROXYQUERY);
  EXPECT_EQ(Product().QueryString("ProxyID"), "") << "a missing ProxyID is created empty";
}

TEST_F(DiscoveryTest, RegistryProxyAlone) {
  RegistryProxy("10.1.2.3", "3128");
  auto& s = Discover();
  EXPECT_EQ(s.m_ProxyData.type, PROXYTYPE_HTTP11);
  EXPECT_EQ(s.m_ProxyData.host, "10.1.2.3");
  EXPECT_EQ(s.m_ProxyData.port, 3128);
  EXPECT_EQ(s.m_ProxyData.auth, 0);
}

TEST_F(DiscoveryTest, BrowserFixedProxyWinsButCredentialsStayFromTheRegistry) {
  RegistryProxy("10.1.2.3", "3128");
  Product().SetString("ProxyID", "alice");
  StoredPassword("s3cret-pw");
  Browser().SetDword("ProxyEnable", 1);
  Browser().SetString("ProxyServer", "browser.corp:8080");
  auto& s = Discover();
  EXPECT_EQ(s.m_ProxyData.host, "browser.corp");
  EXPECT_EQ(s.m_ProxyData.port, 8080);
  EXPECT_EQ(s.m_ProxyData.user, "alice");
  EXPECT_EQ(s.m_ProxyData.password, "s3cret-pw");
  EXPECT_EQ(s.m_ProxyData.auth, 1);
  std::string trace = DecodedTrace();
  // Finding the user name proves that the trace was written and decoded. Without this check the
  // next one would also pass on an empty log.
  EXPECT_NE(trace.find("alice"), std::string::npos);
  EXPECT_EQ(trace.find("s3cret-pw"), std::string::npos) << "the password never reaches a log";
}

TEST_F(DiscoveryTest, ScriptProxyComesFirstAndItsFirstEntryIsUsed) {
  RegistryProxy("10.1.2.3", "3128");
  Browser().SetDword("ProxyEnable", 1);
  Browser().SetString("ProxyServer", "browser.corp:8080");
  Browser().SetString("AutoConfigURL", Pac("PROXY pac1.corp:81; PROXY pac2.corp:82"));
  auto& s = Discover();
  EXPECT_EQ(s.m_ProxyData.host, "pac1.corp");
  EXPECT_EQ(s.m_ProxyData.port, 81);
}

TEST_F(DiscoveryTest, ScriptAnswerWithoutAPortFallsBackToTheBrowserThenTheRegistry) {
  RegistryProxy("10.1.2.3", "3128");
  // The answer has no port, so it is dropped. The browser's fixed proxy is not configured yet,
  // which leaves the registry proxy.
  Browser().SetString("AutoConfigURL", Pac("PROXY hostonly"));
  EXPECT_EQ(Discover().m_ProxyData.host, "10.1.2.3");

  Browser().SetDword("ProxyEnable", 1);
  Browser().SetString("ProxyServer", "browser.corp:8080");
  // A fresh socket, so the result cannot come from the first discovery. The script is still
  // configured and still gives no usable answer.
  blastsock again;
  again.TunnelingInit(0, 0, 1, 0, 1, Hive::CurrentUser, nullptr);
  EXPECT_EQ(again.m_ProxyData.host, "browser.corp");
}

// A script that cannot be had or run leaves the registry's proxy in place,
// and the trace says so in its own words.
TEST_F(DiscoveryTest, ScriptThatFailsKeepsTheRegistryProxyAndTracesTheFailure) {
  RegistryProxy("10.1.2.3", "3128");
  Browser().SetString("AutoConfigURL", "file://" + (scratch_ / "missing.pac").string());
  EXPECT_EQ(Discover().m_ProxyData.host, "10.1.2.3");
  const std::string trace = DecodedTrace();
  EXPECT_NE(trace.find("[fail] Get PAC Proxy Info \r"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("[fail] Get PAC Proxy Info ("), std::string::npos) << trace;
}

TEST_F(DiscoveryTest, DirectScriptAnswerKeepsTheRegistryProxy) {
  RegistryProxy("10.1.2.3", "3128");
  Browser().SetString("AutoConfigURL", Pac("DIRECT"));
  EXPECT_EQ(Discover().m_ProxyData.host, "10.1.2.3");
}

// The relay and both peer sockets of one set-up discover through the same
// answers: the script runs once for all of them, and again for the next
// set-up.
TEST_F(DiscoveryTest, OneSetUpRunsTheScriptOnceForAllItsSockets) {
  ScopedPacHelper counting(CountingPacHelper(scratch_.path()).string());
  Browser().SetString("AutoConfigURL", Pac("PROXY a:1; DIRECT"));
  for (size_t setUp = 1; setUp <= 2; ++setUp) {
    ProxyScriptAnswers answers;
    blastsock sockets[3];
    for (auto& s : sockets) {
      s.ShareProxyScriptAnswers(&answers);
      ASSERT_TRUE(s.TunnelingInit(0, 0, 1, 0, 1, Hive::CurrentUser, nullptr));
      EXPECT_EQ(s.m_ProxyData.host, "a");
      EXPECT_EQ(s.m_ProxyData.port, 1);
      EXPECT_EQ(s.m_ProxyData.type, PROXYTYPE_HTTP11);
    }
    EXPECT_EQ(PacHelperRuns(scratch_.path()).size(), setUp);
  }
}

// A script that never ends costs the set-up one deadline: its helper is
// killed, every socket goes on without a proxy, and the failure is traced.
TEST_F(DiscoveryTest, AScriptThatNeverEndsLeavesTheSetUpDirect) {
  ScopedPacHelper counting(CountingPacHelper(scratch_.path()).string());
  WriteFile(scratch_ / "loop.pac", "function FindProxyForURL(u, h) { for (;;) {} }");
  Browser().SetString("AutoConfigURL", "file://" + (scratch_ / "loop.pac").string());
  ProxyScriptAnswers answers([](const std::string& script, const std::string& url) {
    return platform::EvaluateProxyAutoConfig(script, url, std::chrono::milliseconds(200));
  });
  blastsock other;
  sock_.ShareProxyScriptAnswers(&answers);
  other.ShareProxyScriptAnswers(&answers);
  EXPECT_EQ(Discover().m_ProxyData.type, PROXYTYPE_NOPROXY);
  other.TunnelingInit(0, 0, 1, 0, 1, Hive::CurrentUser, nullptr);
  EXPECT_EQ(other.m_ProxyData.type, PROXYTYPE_NOPROXY);
  EXPECT_NE(DecodedTrace().find("[fail] Get PAC Proxy Info \r"), std::string::npos)
      << DecodedTrace();
  auto runs = PacHelperRuns(scratch_.path());
  ASSERT_EQ(runs.size(), 1u);
  errno = 0;
  EXPECT_EQ(::kill(pid_t(runs[0]), 0), -1) << "the helper still runs";
  EXPECT_EQ(errno, ESRCH);
}

// Two sockets asking at once: one evaluation, the same answer for both.
TEST(ProxyScriptAnswers, ConcurrentAskersShareOneEvaluation) {
  std::atomic<int> evaluations{0};
  ProxyScriptAnswers answers([&](const std::string&, const std::string&) {
    ++evaluations;
    return platform::PacEvaluation{true, "a:1", ""};
  });
  platform::PacEvaluation first, second;
  std::thread other([&] { first = answers.Answer("file:///p.pac", "https://r/"); });
  second = answers.Answer("file:///p.pac", "https://r/");
  other.join();
  EXPECT_EQ(evaluations.load(), 1);
  EXPECT_EQ(first.proxyList, "a:1");
  EXPECT_EQ(second.proxyList, "a:1");
  answers.Answer("file:///other.pac", "https://r/");
  EXPECT_EQ(evaluations.load(), 2) << "another script is another question";
}

TEST_F(DiscoveryTest, UnreadableStoredCredentials) {
  RegistryProxy("10.1.2.3", "3128");
  Product().SetString("ProxyID", "twelve-chars");  // 12 characters do not fit the buffer
  // One byte more than the 16 that a 15-character value enciphers to. The password is read as
  // empty and its value removed, while the unusable ProxyID stays.
  std::vector<uint8_t> longPw(17, 0x41);
  Product().SetValue("ProxyPW", platform::REG_BINARY, longPw.data(), 17);
  auto& s = Discover();
  EXPECT_TRUE(s.m_ProxyData.user.empty());
  EXPECT_TRUE(s.m_ProxyData.password.empty());
  EXPECT_EQ(s.m_ProxyData.auth, 0);
  EXPECT_EQ(Product().QueryString("ProxyID"), "twelve-chars") << "kept as it was";
  EXPECT_FALSE(Product().Query("ProxyPW")) << "deleted";
}

TEST_F(DiscoveryTest, NoDiscoveryOutsideTheDiscoveringModes) {
  RegistryProxy("10.1.2.3", "3128");
  blastsock s;
  s.TunnelingInit(BLASTSOCK_NO_PROXYTUNNELING, 0, 1, 0, 1, Hive::CurrentUser, nullptr);
  EXPECT_EQ(s.m_ProxyData.type, PROXYTYPE_NOPROXY);
  EXPECT_EQ(s.tunnelingMode(), BLASTSOCK_NO_PROXYTUNNELING);
}

TEST(StoredValue, RoundTripAndPasswordLimit) {
  auto bytes = EncipherStoredValue("192.168.100.200");
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(DecipherStoredValue(bytes.data(), bytes.size()), "192.168.100.200");
  auto pw = EncipherStoredValue("abcdefghijklmno");
  // The third argument caps the result: 15 characters went in, 12 come out.
  EXPECT_EQ(DecipherStoredValue(pw.data(), pw.size(), 12), "abcdefghijkl");
}

TEST(ProxyRecord, SettersKeepOldValuesForMissingInput) {
  ProxyData d;
  d.SetHost("proxy");
  d.SetPort(3128);
  d.SetUser("u");
  EXPECT_FALSE(d.SetType(6));
  EXPECT_FALSE(d.SetType(-1));
  EXPECT_TRUE(d.SetType(PROXYTYPE_SOCKS5));
  // An empty host, a zero port and a port above 65535 count as missing, so the earlier host and
  // port stay.
  d.SetHost("");
  d.SetPort(0);
  d.SetPort(70000);
  EXPECT_EQ(d.host, "proxy");
  EXPECT_EQ(d.port, 3128);
  // Above 32767, so it would turn negative in a signed 16-bit field.
  d.SetPort(40000);
  EXPECT_EQ(d.port, 40000) << "high ports are ports";

  ProxyData from;
  from.SetType(PROXYTYPE_HTTP11);
  from.SetHost("other");
  d.AssignFrom(from);
  EXPECT_EQ(d.type, PROXYTYPE_HTTP11);
  EXPECT_EQ(d.host, "other");
  EXPECT_EQ(d.port, 40000) << "a zero port in the source leaves ours";
  EXPECT_EQ(d.user, "u");
}

TEST(ProxyRecord, BrowserProxyTextForms) {
  EXPECT_EQ(BrowserProxyAddress("p:80"), "p:80");
  // In a list by scheme the https entry is taken although http stands before it; in the next case
  // ftp is passed over even though it comes first.
  EXPECT_EQ(BrowserProxyAddress("http=h:80;https=s:443;ftp=f:21"), "s:443");
  EXPECT_EQ(BrowserProxyAddress("ftp=f:21;http=h:80"), "h:80");
  EXPECT_EQ(BrowserProxyAddress("socks=s:1080"), "s:1080");
}

}  // namespace
}  // namespace zarvik::transport
