#include "zarvik/platform/browser_proxy_config.h"

namespace zarvik::platform {

std::string ProxyFromUrl(const std::string& url) {
  const size_t b = url.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  std::string s = url.substr(b, url.find_last_not_of(" \t\r\n") - b + 1);
  if (size_t scheme = s.find("://"); scheme != std::string::npos) s = s.substr(scheme + 3);
  if (size_t slash = s.find('/'); slash != std::string::npos) s.resize(slash);
  if (size_t at = s.rfind('@'); at != std::string::npos) s = s.substr(at + 1);
  return s;
}

}  // namespace zarvik::platform
