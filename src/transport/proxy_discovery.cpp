#include "zarvik/transport/proxy_discovery.h"

#include <algorithm>
#include <cstring>

#include "zarvik/build_config.h"
#include "zarvik/common/format.h"
#include "zarvik/common/log.h"
#include "zarvik/platform/internet_settings.h"
#include "zarvik/platform/registry.h"
#include "zarvik/session/command_line.h"
#include "zarvik/transport/stored_value.h"

namespace zarvik::transport {
namespace {

using platform::Hive;
using platform::kRegOk;

// Sizes of the buffers the stored values are read into.
constexpr uint32_t kProxyIdBuffer = 12;
constexpr uint32_t kProxyPwBuffer = 16;
// Room for the longest dotted IPv4 address, 15 characters, and its terminator.
constexpr uint32_t kProxyIpBuffer = 16;
// Five digits and a terminator, enough for 65535.
constexpr uint32_t kProxyPortBuffer = 6;
// The password is taken up to its terminator within the first 13 bytes.
constexpr size_t kProxyPwChars = 12;

// A text value read into a buffer of `size` bytes; nothing when it is
// missing or does not fit.
std::optional<std::string> ReadText(const platform::RegKey& key, const char* name, uint32_t size) {
  std::vector<char> buf(size, 0);
  uint32_t type = 0, got = size;
  if (key.QueryValue(name, &type, buf.data(), &got) != kRegOk) return std::nullopt;
  // The length is bounded by got as well as by the first zero, so a value stored without a
  // terminator is not read past its end.
  return std::string(buf.data(), ::strnlen(buf.data(), got));
}

void SplitHostPort(const std::string& text, ProxyData& selected) {
  size_t colon = text.find(':');
  selected.SetHost(text.substr(0, colon));
  selected.SetPort(long(ParseDecimal(text.substr(colon + 1))));
  selected.SetType(PROXYTYPE_HTTP11);
}

}  // namespace

// Returns true only when both ProxyIP and ProxyPort could be read. On false the type is
// PROXYTYPE_NOPROXY, but the user, password or host may already have been filled in.
bool CheckManualProxy(ProxyData& selected, const std::string& keyName, const ProxyLog& log) {
  const std::string name = keyName.empty() ? kProxySettingsKey : keyName;
  log(2, StringPrintf("Start CProxyInfo::CheckManualProxy(lpszKeyName : %s)\r\n", name.c_str()));
  const std::string endLine = "End CProxyInfo::CheckManualProxy \r\n";
  auto key = platform::Registry::Get().CreateKey(Hive::LocalMachine, name);
  // Reset before anything can fail, so each early return leaves "no proxy" behind.
  selected.SetType(PROXYTYPE_NOPROXY);
  if (!key) {
    log(2, endLine);
    return false;
  }

  if (auto useProxy = key->QueryDword("UseProxy"); !useProxy) {
    log(3, "Fail RegQueryValueEx(key, UseProxy\r\n");
    log(2, endLine);
  } else if (*useProxy == 0) {
    log(3, StringPrintf("UseProxy(%u)\r\n", *useProxy));
    log(2, endLine);
  }

  uint32_t type = 0, size = kProxyIdBuffer;
  char idBuf[kProxyIdBuffer] = {};
  long idResult = key->QueryValue("ProxyID", &type, idBuf, &size);
  // Only a missing value is created, as an empty text; after another error the stored one is left
  // alone.
  if (idResult == platform::kRegNotFound) {
    key->SetString("ProxyID", "");
  } else if (idResult == kRegOk) {
    std::string user(idBuf, ::strnlen(idBuf, size));
    selected.SetUser(user);
    log(1, StringPrintf("blastsock::CheckManualProxy(GetProxyAuthID : %s)\r\n", user.c_str()));
  }

  uint8_t pwBuf[kProxyPwBuffer] = {};
  // Set again because the same variable served as the in and out size of the previous query.
  size = kProxyPwBuffer;
  if (key->QueryValue("ProxyPW", &type, pwBuf, &size) != kRegOk) {
    // Any result but success removes the value, unlike ProxyID above.
    key->DeleteValue("ProxyPW");
  } else {
    std::string password = DecipherStoredValue(pwBuf, size, kProxyPwChars);
    selected.SetPass(password);
    // SetPass has made its own copy, so both the plain text and the stored bytes are overwritten
    // here.
    std::fill(password.begin(), password.end(), '\0');
    std::fill(std::begin(pwBuf), std::end(pwBuf), 0);
  }

  // The test is on selected, not on what was just read, so a user or password set there before the
  // call counts too. One without the other does not turn authentication on.
  if (!selected.user.empty() && !selected.password.empty()) {
    selected.SetAuth(1);
    log(1, StringPrintf("Proxy authentication configured for user %s\r\n", selected.user.c_str()));
  }

  if (auto proxyAuto = key->QueryDword("ProxyAuto"); !proxyAuto) {
    log(3, "Fail RegQueryValueEx(key, ProxyAuto\r\n");
    log(2, endLine);
  } else if (*proxyAuto == 1) {
    log(3, StringPrintf("ProxyAuto(%u)\r\n", *proxyAuto));
    log(2, endLine);
  }

  auto host = ReadText(*key, "ProxyIP", kProxyIpBuffer);
  if (!host) {
    log(3, "Fail RegQueryValueEx(key, ProxyIP\r\n");
    log(2, endLine);
    return false;
  }
  selected.SetHost(*host);
  auto port = ReadText(*key, "ProxyPort", kProxyPortBuffer);
  if (!port) {
    log(3, "Fail RegQueryValueEx(key, ProxyPor\r\n");
    log(2, endLine);
    return false;
  }
  selected.SetPort(long(ParseDecimal(*port)));
  // The type changes only now, once host and port have both been read.
  selected.SetType(PROXYTYPE_HTTP11);
  log(2, "m_pSelectedProxyData->SetType(PROXYTYPE_HTTP11)\r\n");
  log(2, StringPrintf("End CProxyInfo::CheckManualProxy(%s , %d)\r\n", selected.host.c_str(),
                      selected.port));
  return true;
}

// Picks one address from a browser proxy setting. Without "=" the whole text is returned as it is.
// Otherwise the https entry wins, then http, then the first non-empty one: "http=a:80;https=b:443"
// gives b:443, and "ftp=c:21;socks=d:1080" gives c:21. For a repeated scheme the first non-empty
// entry counts.
std::string BrowserProxyAddress(const std::string& proxyServer) {
  if (proxyServer.find('=') == std::string::npos) return proxyServer;
  std::string first, http, https;
  size_t start = 0;
  while (start < proxyServer.size()) {
    size_t end = proxyServer.find(';', start);
    if (end == std::string::npos) end = proxyServer.size();
    std::string entry = proxyServer.substr(start, end - start);
    // After the last entry this goes past the end of the text, which ends the loop.
    start = end + 1;
    size_t eq = entry.find('=');
    std::string value = eq == std::string::npos ? entry : entry.substr(eq + 1);
    std::string scheme = eq == std::string::npos ? "" : entry.substr(0, eq);
    for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
    // An entry without a scheme can be chosen only through this fallback.
    if (first.empty()) first = value;
    if (scheme == "https" && https.empty()) https = value;
    if (scheme == "http" && http.empty()) http = value;
  }
  return !https.empty() ? https : !http.empty() ? http : first;
}

ProxyScriptAnswers::ProxyScriptAnswers()
    : ProxyScriptAnswers([](const std::string& scriptUrl, const std::string& url) {
        return platform::EvaluateProxyAutoConfig(scriptUrl, url);
      }) {}

ProxyScriptAnswers::ProxyScriptAnswers(Evaluator evaluate) : evaluate_(std::move(evaluate)) {}

platform::PacEvaluation ProxyScriptAnswers::Answer(const std::string& scriptUrl,
                                                   const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto key = std::make_pair(scriptUrl, url);
  if (auto it = answers_.find(key); it != answers_.end()) return it->second;
  return answers_[key] = evaluate_(scriptUrl, url);
}

void FindProxyFromWinHttp(ProxyData& selected, ProxyData& proxyData, const ProxyLog& log,
                          ProxyScriptAnswers* answers) {
  log(1, "Start blastsock::FindProxyFromWinHttp\r\n");
  auto config = platform::ReadBrowserProxyConfig();
  if (!config) {
    log(1, "[FAIL] blastsock::FindProxyFromWinHttp / WinHttpGetIEProxyConfigForCurrentUser\r\n");
    proxyData.AssignFrom(selected);
    log(1, "blastsock::FindProxyFromWinHttp / No Proxy Env \r\n");
    return;
  }
  log(1, StringPrintf("ieProxyConfig ==>\r\n\t(AutoDetect : %d)\r\n\t(configUrl : "
                      "%s)\r\n\t(szProxy : %s)\r\n\t("
                      "proxyBypass : %s)\r\n",
                      config->autoDetect ? 1 : 0, config->autoConfigUrl.c_str(),
                      config->proxy ? config->proxy->c_str() : "", config->bypass.c_str()));

  if (!config->autoConfigUrl.empty()) {
    log(1, StringPrintf("[SUCCESS] Get PAC file (%s) \r\n", config->autoConfigUrl.c_str()));
    auto pac = answers
                   ? answers->Answer(config->autoConfigUrl, build::kPacProbeUrl)
                   : platform::EvaluateProxyAutoConfig(config->autoConfigUrl, build::kPacProbeUrl);
    if (!pac.ok) {
      proxyData.AssignFrom(selected);
      // The trace line as it always reads; why the script failed goes to the
      // developer log.
      log(1, "[fail] Get PAC Proxy Info \r\n");
      Log::Get().Print(1, "Proxy script %s failed: %s\n", config->autoConfigUrl.c_str(),
                       pac.error.c_str());
    } else if (pac.proxyList.empty()) {
      proxyData.AssignFrom(selected);
    } else {
      log(1, StringPrintf("[SUCCESS] Get PAC Proxy Info (%s) \r\n", pac.proxyList.c_str()));
      bool list = pac.proxyList.find(';') != std::string::npos;
      std::string first = pac.proxyList.substr(0, pac.proxyList.find(';'));
      if (first.find(':') == std::string::npos) {
        proxyData.AssignFrom(selected);
        log(1,
            list ? "[FAIL] Get PAC Proxy IP:Port -1 \r\n" : "[FAIL] Get PAC Proxy IP:Port -2 \r\n");
      } else {
        SplitHostPort(first, selected);
        proxyData.AssignFrom(selected);
        log(1, StringPrintf("[SUCCESS] Get PAC Proxy IP:Port (%s:%d) \r\n", selected.host.c_str(),
                            selected.port));
        return;  // the browser's fixed proxy is not consulted
      }
    }
  }

  if (!config->proxy) {
    log(1, "blastsock::FindProxyFromWinHttp / No Proxy Env \r\n");
    proxyData.AssignFrom(selected);
  } else if (config->proxy->empty()) {
    log(1, "blastsock::FindProxyFromWinHttp / No Proxy Env \r\n");
    proxyData.AssignFrom(selected);
    log(1, "[fail] Get Manual IE Proxy IP:Port -2 \r\n");
  } else {
    log(1,
        StringPrintf("[SUCCESS] Get Manual Proxy Info from IE(%s) \r\n", config->proxy->c_str()));
    std::string address = BrowserProxyAddress(*config->proxy);
    if (address.find(':') == std::string::npos) {
      proxyData.AssignFrom(selected);
      log(1, "[fail] Get Manual IE Proxy IP:Port -1  \r\n");
    } else {
      SplitHostPort(address, selected);
      proxyData.AssignFrom(selected);
      log(1, StringPrintf("[SUCCESS] Get Manual IE Proxy IP:Port (%s:%d) \r\n",
                          selected.host.c_str(), selected.port));
    }
  }
}

}  // namespace zarvik::transport
