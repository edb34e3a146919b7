// Finding the proxy to fall back on when a direct connection fails: the
// product's registry settings, then the user's browser settings (the
// auto-configuration script first, the fixed proxy second).
#pragma once

#include <functional>
#include <string>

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

// Overrides selected's host and port with the browser's choice, and copies
// the result into proxyData.
void FindProxyFromWinHttp(ProxyData& selected, ProxyData& proxyData, const ProxyLog& log);

// Turns a browser proxy text into "host:port": per-scheme lists such as
// "http=a:80;https=b:443" give the https entry, else the http one, else the
// first.
std::string BrowserProxyAddress(const std::string& proxyServer);

}  // namespace zarvik::transport
