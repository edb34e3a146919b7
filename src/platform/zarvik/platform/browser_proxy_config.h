// What a source of browser-style proxy settings gives (the registry's
// Internet Settings, the desktop's settings, the environment), and the
// host:port part of a proxy URL, which they share.
#pragma once

#include <optional>
#include <string>

namespace zarvik::platform {

struct BrowserProxyConfig {
  bool autoDetect = false;
  std::string autoConfigUrl;         // empty: no script
  std::optional<std::string> proxy;  // none: no fixed proxy; may be empty
  std::string bypass;
};

// "http://user@host:8080/" → "host:8080": the host:port part of a proxy URL
// as the environment gives it.
std::string ProxyFromUrl(const std::string& url);

}  // namespace zarvik::platform
