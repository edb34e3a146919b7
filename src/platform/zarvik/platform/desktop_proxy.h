// The proxy settings of the technician's desktop: GNOME's (the
// org.gnome.system.proxy settings, read through GSettings) or KDE's (the
// [Proxy Settings] group of kioslaverc), given as the browser settings are:
// a WinHTTP proxy text ("http=host:port;https=host:port"), a bypass list
// separated by ';' and the auto-configuration script's address.
//
// The scripts themselves are never run here: they run, as every other, in the
// helper that EvaluateProxyAutoConfig starts under its deadline.
#pragma once

#include <optional>
#include <string>

#include "zarvik/platform/browser_proxy_config.h"

namespace zarvik::platform {

// The desktop's settings, of the desktop XDG_CURRENT_DESKTOP names (GNOME and
// Unity: GSettings; KDE: kioslaverc).  When it names none, GNOME's settings
// are read if their schema is installed.  Nothing when the desktop sets no
// proxy (no proxy, or "use the environment"), so that the environment is
// asked next.
std::optional<BrowserProxyConfig> ReadDesktopProxyConfig();

// GNOME's settings from the default GSettings backend; nothing when the
// schema is not installed or the mode is neither "manual" nor "auto".
std::optional<BrowserProxyConfig> ReadGnomeProxyConfig();

// KDE's settings from a kioslaverc file; nothing when the file cannot be
// read or its proxy type is none (0) or the environment's (4).
std::optional<BrowserProxyConfig> ReadKdeProxyConfig(const std::string& path);

// The kioslaverc file KDE reads: $XDG_CONFIG_HOME/kioslaverc, else
// ~/.config/kioslaverc.
std::string KdeProxyConfigPath();

// A proxy as kioslaverc stores it ("http://host 8080", "host:8080",
// "socks://user@host:1080/") → "host:port"; "" when it has no host.
std::string KdeProxyAddress(const std::string& value);

}  // namespace zarvik::platform
