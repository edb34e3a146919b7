#include "zarvik/platform/desktop_proxy.h"

// The keyfile backend is created here by hand (see GnomeBackend).
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

namespace zarvik::platform {
namespace {

constexpr const char kGnomeSchema[] = "org.gnome.system.proxy";

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> Split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(separator, start);
    if (end == std::string::npos) end = s.size();
    if (std::string part = Trim(s.substr(start, end - start)); !part.empty()) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

std::string Join(const std::vector<std::string>& parts, char separator) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

// A script given as a plain file name is fetched as a file:// address.
std::string ScriptAddress(const std::string& value) {
  std::string s = Trim(value);
  return !s.empty() && s[0] == '/' ? "file://" + s : s;
}

// Adds "scheme=address" for the proxies an HTTP CONNECT can go through.
// SOCKS proxies are left out: discovery hands every proxy it finds to the
// connect as an HTTP proxy, which a SOCKS server would not understand.
void AddProxy(std::vector<std::string>& entries, const char* scheme, const std::string& address) {
  if (address.empty()) return;
  entries.push_back(std::string(scheme) + "=" + address);
}

// --- GNOME ---------------------------------------------------------------------

// Holds one reference to a GObject.
template <typename T>
class Ref {
 public:
  explicit Ref(T* p = nullptr) : p_(p) {}
  ~Ref() {
    if (p_) g_object_unref(p_);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_;
};

std::string UserConfigDir() {
  if (const char* dir = std::getenv("XDG_CONFIG_HOME"); dir && *dir) return dir;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config";
}

// The backend the settings are read from.  GLib's default backend is made
// once per process; the keyfile backend reads its file when it is made and
// takes later changes only through a main loop that this thread does not run,
// so when it is the one chosen a backend of the file as it is now is made for
// each reading.  Other backends (dconf) read the current values themselves.
GSettingsBackend* GnomeBackend() {
  const char* chosen = std::getenv("GSETTINGS_BACKEND");
  if (chosen && std::strcmp(chosen, "keyfile") == 0) {
    const std::string file = UserConfigDir() + "/glib-2.0/settings/keyfile";
    return g_keyfile_settings_backend_new(file.c_str(), "/", nullptr);
  }
  return g_settings_backend_get_default();  // a reference of the caller's
}

// The installed schema of that id, or null (asking GSettings for a schema
// that is not installed would end the program).
GSettingsSchema* LookUpSchema(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  return source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
}

bool SchemaInstalled(const char* id) {
  GSettingsSchema* schema = LookUpSchema(id);
  if (!schema) return false;
  g_settings_schema_unref(schema);
  return true;
}

Ref<GSettings> OpenSettings(const char* id, GSettingsBackend* backend) {
  GSettingsSchema* schema = LookUpSchema(id);
  if (!schema) return Ref<GSettings>();
  GSettings* settings = g_settings_new_full(schema, backend, nullptr);
  g_settings_schema_unref(schema);
  return Ref<GSettings>(settings);
}

bool HasKey(GSettings* settings, const char* key) {
  GSettingsSchema* schema = nullptr;
  g_object_get(settings, "settings-schema", &schema, nullptr);
  bool has = schema && g_settings_schema_has_key(schema, key);
  if (schema) g_settings_schema_unref(schema);
  return has;
}

std::string GetString(GSettings* settings, const char* key) {
  if (!HasKey(settings, key)) return {};
  gchar* value = g_settings_get_string(settings, key);
  std::string out = value ? value : "";
  g_free(value);
  return out;
}

std::vector<std::string> GetStrings(GSettings* settings, const char* key) {
  std::vector<std::string> out;
  if (!HasKey(settings, key)) return out;
  gchar** values = g_settings_get_strv(settings, key);
  for (gchar** v = values; v && *v; ++v)
    if (std::string s = Trim(*v); !s.empty()) out.push_back(s);
  g_strfreev(values);
  return out;
}

// "host:port" of one protocol's proxy; "" when its host or port is not set.
std::string GnomeProxyAddress(const std::string& protocol, GSettingsBackend* backend) {
  const std::string id = std::string(kGnomeSchema) + "." + protocol;
  Ref<GSettings> settings = OpenSettings(id.c_str(), backend);
  if (!settings) return {};
  std::string host = Trim(GetString(settings.get(), "host"));
  int port = HasKey(settings.get(), "port") ? g_settings_get_int(settings.get(), "port") : 0;
  if (host.empty() || port <= 0 || port > 65535) return {};
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

// --- KDE -----------------------------------------------------------------------

// kioslaverc's escapes in a value: \s \t \n \r \\.
std::string Unescape(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (char c = value[++i]) {
      case 's':
        out += ' ';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

// The keys of the file's [Proxy Settings] group (a later line wins).
std::optional<std::map<std::string, std::string>> ReadKdeProxyGroup(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> keys;
  bool inGroup = false;
  std::string line;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t[0] == '[') {
      inGroup = t == "[Proxy Settings]";
      continue;
    }
    size_t eq = t.find('=');
    if (!inGroup || eq == std::string::npos) continue;
    std::string key = Trim(t.substr(0, eq));
    // "key[$e]", "key[de]": flags and translations of the same key.
    if (size_t bracket = key.find('['); bracket != std::string::npos) {
      if (key.compare(bracket, 2, "[$") != 0) continue;
      key = Trim(key.substr(0, bracket));
    }
    keys[key] = Unescape(Trim(t.substr(eq + 1)));
  }
  return keys;
}

}  // namespace

std::string KdeProxyAddress(const std::string& value) {
  std::string s = Trim(value);
  std::string port;
  if (size_t space = s.find_first_of(" \t"); space != std::string::npos) {
    port = Trim(s.substr(space));
    s = s.substr(0, space);
  }
  std::string host = ProxyFromUrl(s);
  if (host.empty()) return {};
  if (!port.empty()) {
    if (port.find_first_not_of("0123456789") != std::string::npos || std::atol(port.c_str()) <= 0)
      return {};
    // "host:1 2": the separate port wins over one in the address.
    size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos &&
        host.find(':') == colon)
      host.resize(colon);
    host += ":" + port;
  }
  return host;
}

std::string KdeProxyConfigPath() { return UserConfigDir() + "/kioslaverc"; }

std::optional<BrowserProxyConfig> ReadKdeProxyConfig(const std::string& path) {
  auto keys = ReadKdeProxyGroup(path);
  if (!keys) return std::nullopt;
  auto value = [&](const char* name) {
    auto it = keys->find(name);
    return it == keys->end() ? std::string() : it->second;
  };
  const std::string type = Trim(value("ProxyType"));
  BrowserProxyConfig config;
  // With ReversedException the list names the only hosts that use the proxy,
  // which a bypass list cannot say.
  const std::string reversed = value("ReversedException");
  if (reversed != "true" && reversed != "1")
    config.bypass = Join(Split(value("NoProxyFor"), ','), ';');
  if (type == "1") {
    std::vector<std::string> entries;
    AddProxy(entries, "http", KdeProxyAddress(value("httpProxy")));
    AddProxy(entries, "https", KdeProxyAddress(value("httpsProxy")));
    config.proxy = Join(entries, ';');
  } else if (type == "2") {
    config.autoConfigUrl = ScriptAddress(value("Proxy Config Script"));
  } else if (type == "3") {
    config.autoDetect = true;
  } else {
    return std::nullopt;
  }
  return config;
}

std::optional<BrowserProxyConfig> ReadGnomeProxyConfig() {
  if (!SchemaInstalled(kGnomeSchema)) return std::nullopt;
  Ref<GSettingsBackend> backend(GnomeBackend());
  Ref<GSettings> settings = OpenSettings(kGnomeSchema, backend.get());
  if (!settings) return std::nullopt;
  const std::string mode = GetString(settings.get(), "mode");
  BrowserProxyConfig config;
  config.bypass = Join(GetStrings(settings.get(), "ignore-hosts"), ';');
  if (mode == "manual") {
    std::vector<std::string> entries;
    AddProxy(entries, "http", GnomeProxyAddress("http", backend.get()));
    AddProxy(entries, "https", GnomeProxyAddress("https", backend.get()));
    config.proxy = Join(entries, ';');
  } else if (mode == "auto") {
    config.autoConfigUrl = ScriptAddress(GetString(settings.get(), "autoconfig-url"));
    // No script named: the desktop looks for one on the network (WPAD).
    config.autoDetect = config.autoConfigUrl.empty();
  } else {
    return std::nullopt;
  }
  return config;
}

std::optional<BrowserProxyConfig> ReadDesktopProxyConfig() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  if (!desktop || !*desktop) return ReadGnomeProxyConfig();
  for (const std::string& name : Split(desktop, ':')) {
    if (name == "GNOME" || name == "Unity") return ReadGnomeProxyConfig();
    if (name == "KDE") return ReadKdeProxyConfig(KdeProxyConfigPath());
  }
  return std::nullopt;
}

}  // namespace zarvik::platform
