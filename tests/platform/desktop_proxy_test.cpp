// The desktop's proxy settings: GNOME's through GSettings' keyfile backend in
// a scratch configuration folder, KDE's from a kioslaverc written there.
#include "zarvik/platform/desktop_proxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "zarvik/platform/internet_settings.h"
#include "zarvik/platform/registry.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik::platform {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;
using testing::WriteFile;

class DesktopProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Registry::OverrideDefaultFolder(registry_.str());
    std::filesystem::create_directories(config_ / "glib-2.0/settings");
  }
  void TearDown() override { Registry::OverrideDefaultFolder(""); }

  void WriteGnome(const std::string& keyfile) {
    WriteFile(config_ / "glib-2.0/settings/keyfile", keyfile);
  }
  void WriteKde(const std::string& proxySettings) {
    WriteFile(config_ / "kioslaverc", "[Other]\nProxyType=1\n\n[Proxy Settings]\n" + proxySettings);
  }

  ScratchDir registry_;
  ScratchDir config_;
  ScopedEnv configHome_{"XDG_CONFIG_HOME", config_.str()};
  ScopedEnv backend_{"GSETTINGS_BACKEND", "keyfile"};
  ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", ""};
  // The environment's proxy, which the desktop's settings come before.
  ScopedEnv http_{"http_proxy", ""};
  ScopedEnv httpUpper_{"HTTP_PROXY", ""};
  ScopedEnv httpsUpper_{"HTTPS_PROXY", ""};
  ScopedEnv https_{"https_proxy", "http://env.corp:1/"};
  ScopedEnv noProxy_{"no_proxy", "env.bypass"};
};

bool SchemaInstalled() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
  if (schema) g_settings_schema_unref(schema);
  return schema != nullptr;
}

struct Expected {
  std::optional<std::string> proxy;
  std::string autoConfigUrl;
  std::string bypass;
  bool autoDetect = false;
};

void ExpectConfig(const std::optional<BrowserProxyConfig>& got, const Expected& want,
                  const std::string& what) {
  ASSERT_TRUE(got) << what;
  EXPECT_EQ(got->proxy, want.proxy) << what;
  EXPECT_EQ(got->autoConfigUrl, want.autoConfigUrl) << what;
  EXPECT_EQ(got->bypass, want.bypass) << what;
  EXPECT_EQ(got->autoDetect, want.autoDetect) << what;
}

// What the environment alone gives: the desktop set no proxy.
const Expected kFromEnvironment{"env.corp:1", "", "env.bypass"};

struct Case {
  const char* name;
  const char* gnome;  // keyfile text
  const char* kde;    // [Proxy Settings] keys
  Expected expected;
};

const Case kCases[] = {
    {"none",
     "[system/proxy]\nmode='none'\nautoconfig-url='http://wpad.corp/x.pac'\n"
     "[system/proxy/http]\nhost='web.corp'\nport=3128\n",
     "ProxyType=0\nhttpProxy=http://web.corp 3128\nProxy Config Script=http://wpad.corp/x.pac\n",
     kFromEnvironment},
    {"manual http",
     "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n"
     "[system/proxy/http]\nhost='web.corp'\nport=3128\n",
     "ProxyType=1\nhttpProxy=http://web.corp 3128\n",
     {"http=web.corp:3128", "", ""}},
    {"manual http and https",
     "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n"
     "[system/proxy/http]\nhost='web.corp'\nport=3128\n"
     "[system/proxy/https]\nhost='sec.corp'\nport=8443\n",
     "ProxyType=1\nhttpProxy=web.corp:3128\nhttpsProxy[$e]=http://sec.corp:8443/\n",
     {"http=web.corp:3128;https=sec.corp:8443", "", ""}},
    // Discovery uses what it finds as an HTTP proxy, which a SOCKS server is
    // not: a desktop with only a SOCKS proxy gives no usable one.
    {"manual socks",
     "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n"
     "[system/proxy/http]\nhost=''\n"
     "[system/proxy/socks]\nhost='socks.corp'\nport=1080\n",
     "ProxyType=1\nsocksProxy=socks://socks.corp 1080\n",
     {"", "", ""}},
    {"auto with a script address",
     "[system/proxy]\nmode='auto'\nautoconfig-url='http://wpad.corp/proxy.pac'\n"
     "ignore-hosts=@as []\n"
     "[system/proxy/http]\nhost='web.corp'\nport=3128\n",
     "ProxyType=2\nProxy Config Script=http://wpad.corp/proxy.pac\n"
     "httpProxy=http://web.corp 3128\n",
     {std::nullopt, "http://wpad.corp/proxy.pac", ""}},
    {"ignore-hosts",
     "[system/proxy]\nmode='manual'\n"
     "ignore-hosts=['localhost', '*.corp', '10.0.0.0/8']\n"
     "[system/proxy/http]\nhost='web.corp'\nport=80\n",
     "ProxyType=1\nhttpProxy=http://web.corp:80\nNoProxyFor=localhost, *.corp,10.0.0.0/8\n",
     {"http=web.corp:80", "", "localhost;*.corp;10.0.0.0/8"}},
};

// The settings of both desktops, rewritten case after case in the same files
// of the same process, as a technician changes them while the viewer runs.
TEST_F(DesktopProxyTest, BrowserSettingsComeFromTheDesktopsSettings) {
  const bool gnome = SchemaInstalled();
  for (const Case& c : kCases) {
    WriteKde(c.kde);
    WriteGnome(c.gnome);
    {
      ScopedEnv kde("XDG_CURRENT_DESKTOP", "KDE");
      ExpectConfig(ReadBrowserProxyConfig(), c.expected, std::string("KDE: ") + c.name);
    }
    if (!gnome) continue;
    ScopedEnv ubuntu("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    ExpectConfig(ReadBrowserProxyConfig(), c.expected, std::string("GNOME: ") + c.name);
  }
  if (!gnome) GTEST_SKIP() << "org.gnome.system.proxy is not installed; run scripts/setup";
}

TEST_F(DesktopProxyTest, TheDesktopNamedIsTheOneRead) {
  ASSERT_TRUE(SchemaInstalled()) << "org.gnome.system.proxy is not installed; run scripts/setup";
  WriteGnome(
      "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n"
      "[system/proxy/http]\nhost='gnome.corp'\nport=1\n");
  WriteKde("ProxyType=1\nhttpProxy=kde.corp 2\n");
  const std::pair<const char*, Expected> cases[] = {
      {"KDE", {"http=kde.corp:2", "", ""}},
      {"GNOME", {"http=gnome.corp:1", "", ""}},
      {"Unity", {"http=gnome.corp:1", "", ""}},
      {"GNOME-Classic:GNOME", {"http=gnome.corp:1", "", ""}},
      {"XFCE", kFromEnvironment},
      // Unset: GNOME's settings, their schema being installed.
      {"", {"http=gnome.corp:1", "", ""}},
  };
  for (const auto& [desktop, expected] : cases) {
    ScopedEnv named("XDG_CURRENT_DESKTOP", desktop);
    ExpectConfig(ReadBrowserProxyConfig(), expected, desktop);
  }
}

TEST_F(DesktopProxyTest, TheRegistrysSettingsComeFirst) {
  WriteKde("ProxyType=1\nhttpProxy=kde.corp 2\n");
  ScopedEnv kde("XDG_CURRENT_DESKTOP", "KDE");
  auto key = Registry::Get().CreateKey(Hive::CurrentUser, kInternetSettingsKey);
  key->SetDword("ProxyEnable", 1);
  key->SetString("ProxyServer", "browser.corp:8080");
  ExpectConfig(ReadBrowserProxyConfig(), {"browser.corp:8080", "", ""}, "registry");
}

TEST_F(DesktopProxyTest, KdesOtherModes) {
  ScopedEnv kde("XDG_CURRENT_DESKTOP", "KDE");
  const std::pair<const char*, Expected> cases[] = {
      // Looks for a script on the network.
      {"ProxyType=3\nhttpProxy=web.corp 1\n", {std::nullopt, "", "", true}},
      // The environment's proxy variables.
      {"ProxyType=4\nhttpProxy=http_proxy\n", kFromEnvironment},
      {"ProxyType=2\nProxy Config Script=/etc/proxy.pac\n",
       {std::nullopt, "file:///etc/proxy.pac", ""}},
      // Only the listed hosts use the proxy: nothing a bypass list can say.
      {"ProxyType=1\nhttpProxy=web.corp 1\nNoProxyFor=a.corp\nReversedException=true\n",
       {"http=web.corp:1", "", ""}},
  };
  for (const auto& [settings, expected] : cases) {
    WriteKde(settings);
    ExpectConfig(ReadBrowserProxyConfig(), expected, settings);
  }
  std::filesystem::remove(config_ / "kioslaverc");
  ExpectConfig(ReadBrowserProxyConfig(), kFromEnvironment, "no kioslaverc");
}

// Without the schema installed (an empty data folder in a child process,
// where GSettings has not looked for schemas yet) GNOME's settings are no
// source, whether the desktop is named or not, and nothing ends the program.
TEST(DesktopProxyWithoutSchema, GnomesSettingsAreNoSource) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir empty;
  for (const char* desktop : {"GNOME", ""}) {
    EXPECT_EXIT(
        {
          ::setenv("XDG_DATA_DIRS", empty.str().c_str(), 1);
          ::unsetenv("GSETTINGS_SCHEMA_DIR");
          ::setenv("XDG_CURRENT_DESKTOP", desktop, 1);
          std::exit(ReadDesktopProxyConfig() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "")
        << desktop;
  }
}

TEST(KdeProxyText, AddressForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://proxy.corp 8080", "proxy.corp:8080"},
      {"proxy.corp 8080", "proxy.corp:8080"},
      {"http://proxy.corp:3128", "proxy.corp:3128"},
      {"http://user@proxy.corp:3128/", "proxy.corp:3128"},
      {"http://proxy.corp:1 2", "proxy.corp:2"},
      {"socks://10.0.0.1 1080", "10.0.0.1:1080"},
      {" proxy.corp\t81 ", "proxy.corp:81"},
      {"proxy.corp port", ""},
      {"proxy.corp 0", ""},
      {"", ""},
  };
  for (auto [value, expected] : cases) EXPECT_EQ(KdeProxyAddress(value), expected) << value;
}

TEST(KdeProxyText, ConfigFileFollowsXdgConfigHome) {
  {
    ScopedEnv home("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(KdeProxyConfigPath(), "/cfg/kioslaverc");
  }
  ScopedEnv unset("XDG_CONFIG_HOME", "");
  ScopedEnv home("HOME", "/home/tech");
  EXPECT_EQ(KdeProxyConfigPath(), "/home/tech/.config/kioslaverc");
}

}  // namespace
}  // namespace zarvik::platform
