// Finding the proxy to fall back on when a direct connection fails: the
// product's registry settings, then the user's browser settings (the
// auto-configuration script first, the fixed proxy second).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "zarvik/platform/internet_settings.h"
#include "zarvik/transport/proxy_data.h"

namespace zarvik::transport {

// Where the product keeps its proxy settings when the caller names no key.
inline constexpr const char* kProxySettingsKey = "Software\\Zarvik\\Helpora";

using ProxyLog = std::function<void(int level, const std::string& line)>;

// Reads the registry proxy into selected (host, port, user, password, auth
// flag; type HTTP when an address is stored).  Returns whether an address
// was found.  Creates an empty "ProxyID" when it is missing and deletes a
// "ProxyPW" that cannot be read.
bool CheckManualProxy(ProxyData& selected, const std::string& keyName, const ProxyLog& log);

// The auto-configuration script's answers for one connection set-up.  The
// relay connection and both peer connections each run discovery, for the same
// script and URL: the script runs once and the others take its answer, so a
// script that hangs costs the set-up its deadline once, not per socket.  Any
// thread; a second asker waits for the first one's answer.
class ProxyScriptAnswers {
 public:
  using Evaluator =
      std::function<platform::PacEvaluation(const std::string& scriptUrl, const std::string& url)>;
  // platform::EvaluateProxyAutoConfig with its 10 s deadline.
  ProxyScriptAnswers();
  explicit ProxyScriptAnswers(Evaluator evaluate);
  ProxyScriptAnswers(const ProxyScriptAnswers&) = delete;
  ProxyScriptAnswers& operator=(const ProxyScriptAnswers&) = delete;

  platform::PacEvaluation Answer(const std::string& scriptUrl, const std::string& url);

 private:
  Evaluator evaluate_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, platform::PacEvaluation> answers_;
};

// Overrides selected's host and port with the browser's choice, and copies
// the result into proxyData.  The script is asked through answers when given.
void FindProxyFromWinHttp(ProxyData& selected, ProxyData& proxyData, const ProxyLog& log,
                          ProxyScriptAnswers* answers = nullptr);

// Turns a browser proxy text into "host:port": per-scheme lists such as
// "http=a:80;https=b:443" give the https entry, else the http one, else the
// first.
std::string BrowserProxyAddress(const std::string& proxyServer);

}  // namespace zarvik::transport
