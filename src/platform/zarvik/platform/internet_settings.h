// The logged-on user's browser proxy settings, and proxy auto-configuration
// (PAC) scripts.
//
// The settings come from the "Internet Settings" key of HKEY_CURRENT_USER in
// the registry store (values "ProxyEnable", "ProxyServer", "ProxyOverride",
// "AutoConfigURL"); when none of those is set, from the desktop's own proxy
// settings (GNOME's or KDE's, desktop_proxy.h) when they name a proxy or a
// script; else from the usual Linux environment (https_proxy, http_proxy,
// no_proxy).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "zarvik/platform/browser_proxy_config.h"

namespace zarvik::platform {

inline constexpr const char* kInternetSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Nothing when the settings cannot be read at all.
std::optional<BrowserProxyConfig> ReadBrowserProxyConfig();

// WinHTTP-style proxy text from a FindProxyForURL result: "PROXY a:1; PROXY
// b:2; DIRECT" → "a:1;b:2".  Entries after the first DIRECT are not used, so a
// result that starts with DIRECT (or has no proxy entry) gives "".
std::string PacResultToProxyList(const std::string& pacResult);

struct PacEvaluation {
  bool ok = false;
  std::string proxyList;  // as PacResultToProxyList gives it; "" = direct
  std::string error;      // why it failed, for the log
};

// Runs FindProxyForURL(url, host) of a script.  No time bound: call it only
// through EvaluateProxyAutoConfig, or from tests and fuzzers.
PacEvaluation RunPacScript(const std::string& script, const std::string& url);

// Fetches a script from an http:// or file:// address.  Nothing on failure.
std::optional<std::string> FetchPacScript(const std::string& scriptUrl,
                                          std::chrono::milliseconds timeout, std::string* error);

// The program that fetches and runs a script for EvaluateProxyAutoConfig:
//   zarvik-pac SCRIPT-URL URL TIMEOUT-MS
// It writes its answer on its standard output (EncodePacAnswer) and exits 0.
inline constexpr const char* kPacHelperName = "zarvik-pac";

// The helper's answer: "1\n" and the proxy list, or "0\n" and why the script
// failed.  Decoding gives nothing for any other text.
std::string EncodePacAnswer(const PacEvaluation& answer);
std::optional<PacEvaluation> DecodePacAnswer(const std::string& text);

// The helper started: the one beside this executable unless another path was
// set (test programs, which sit elsewhere).  An empty path sets it back.
void SetPacHelperProgram(const std::string& path);
std::string PacHelperProgram();

// Fetches and runs the script in the helper program, which is killed when it
// takes longer than timeout, so a script that loops, crashes or eats memory
// cannot hang or break the viewer.  A helper that crashes, cannot start or
// answers anything but its own encoding gives a failure.
PacEvaluation EvaluateProxyAutoConfig(const std::string& scriptUrl, const std::string& url,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace zarvik::platform
