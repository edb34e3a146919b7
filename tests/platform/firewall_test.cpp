/*
 * Exercises WinFirewall against a Registry kept in a scratch folder, so the results depend on what
 * the test itself writes there. The fixture seeds the profile key with the firewall on and
 * exceptions allowed. A typical test initialises a WinFirewall over that store, calls it, and
 * compares both the returned code and the values left under the profile key, which it reads or
 * alters directly through Key().
 */
#include "zarvik/platform/firewall.h"

#include <gtest/gtest.h>

#include "zarvik/testing/scratch_dir.h"

namespace zarvik::platform {
namespace {

class FirewallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto profile = store.CreateKey(Hive::LocalMachine, WinFirewall::kProfileKey);
    ASSERT_TRUE(profile);
    profile->SetDword("EnableFirewall", 1);
    profile->SetDword("DoNotAllowExceptions", 0);
  }
  // The argument is appended as it stands, so it must begin with a backslash, or be empty for the
  // profile key itself.
  std::optional<RegKey> Key(const std::string& sub) {
    return store.OpenKey(Hive::LocalMachine, std::string(WinFirewall::kProfileKey) + sub);
  }
  // Has to be declared before store: members are built in order of declaration, and store takes
  // its folder from here.
  testing::ScratchDir dir;
  Registry store{dir.str()};
};

TEST_F(FirewallTest, EveryOperationNeedsInitialiseAndInitialiseOnlyOnce) {
  WinFirewall fw(&store);
  // Starts as true so that the check below proves a refused call still clears its output.
  bool flag = true;
  EXPECT_EQ(fw.IsWindowsFirewallOn(&flag), FW_ERR_INITIALIZED);
  EXPECT_FALSE(flag);
  EXPECT_EQ(fw.AddApplication("/opt/zarvik/ZarvikViewer", "Helpora"), FW_ERR_INITIALIZED);
  EXPECT_EQ(fw.SetExceptionsNotAllowed(false), FW_ERR_INITIALIZED);
  ASSERT_EQ(fw.Initialize(), FW_NOERROR);
  EXPECT_EQ(fw.Initialize(), FW_ERR_INITIALIZED);
  EXPECT_EQ(fw.IsWindowsFirewallOn(nullptr), FW_ERR_INVALID_ARG);
  EXPECT_EQ(fw.Uninitialize(), FW_NOERROR);
  EXPECT_FALSE(fw.initialized());
}

TEST_F(FirewallTest, MissingPolicyOrProfileCannotBeInitialised) {
  testing::ScratchDir empty;
  Registry bare(empty.str());
  WinFirewall none(&bare);
  EXPECT_EQ(none.Initialize(), FW_ERR_LOCAL_POLICY);
  // With the policy key in place the same object gets one step further and stops at the profile,
  // so a failed Initialize can be tried again.
  bare.CreateKey(Hive::LocalMachine, WinFirewall::kPolicyKey);
  EXPECT_EQ(none.Initialize(), FW_ERR_PROFILE);
}

TEST_F(FirewallTest, StatesReadFromTheProfileValues) {
  WinFirewall fw(&store);
  ASSERT_EQ(fw.Initialize(), FW_NOERROR);
  bool on = false, notAllowed = true;
  EXPECT_EQ(fw.IsWindowsFirewallOn(&on), FW_NOERROR);
  EXPECT_TRUE(on);
  EXPECT_EQ(fw.AreExceptionsNotAllowed(&notAllowed), FW_NOERROR);
  EXPECT_FALSE(notAllowed);
  EXPECT_EQ(fw.SetExceptionsNotAllowed(true), FW_NOERROR);
  EXPECT_EQ(Key("")->QueryDword("DoNotAllowExceptions"), 1u);
  EXPECT_EQ(fw.AreExceptionsNotAllowed(&notAllowed), FW_NOERROR);
  EXPECT_TRUE(notAllowed);

  // Unreadable states: off, and an error code.
  Key("")->DeleteValue("EnableFirewall");
  // A string holding 1 is not converted to a number: the wrong type counts as unreadable, like the
  // deleted value above. Both flags were true before the calls below, so it is those calls that
  // reset them.
  Key("")->SetString("DoNotAllowExceptions", "1");
  EXPECT_EQ(fw.IsWindowsFirewallOn(&on), FW_ERR_FIREWALL_IS_ENABLED);
  EXPECT_FALSE(on);
  EXPECT_EQ(fw.AreExceptionsNotAllowed(&notAllowed), FW_ERR_EXCEPTION_NOT_ALLOWED);
  EXPECT_FALSE(notAllowed);
}

TEST_F(FirewallTest, ApplicationsAreListedInTheWindowsFormatOnce) {
  WinFirewall fw(&store);
  ASSERT_EQ(fw.Initialize(), FW_NOERROR);
  const std::string path = "/opt/zarvik/ZarvikViewer";
  bool enabled = true;
  // An application that is not listed is an ordinary answer, not an error.
  EXPECT_EQ(fw.IsAppEnabled(path, &enabled), FW_NOERROR);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(fw.AddApplication(path, "Helpora"), FW_NOERROR);
  EXPECT_EQ(Key("\\AuthorizedApplications\\List")->QueryString(path), path + ":*:Enabled:Helpora");
  EXPECT_EQ(fw.IsAppEnabled(path, &enabled), FW_NOERROR);
  EXPECT_TRUE(enabled);
  // Already enabled: left alone (the name is not rewritten).
  EXPECT_EQ(fw.AddApplication(path, "Other"), FW_NOERROR);
  EXPECT_EQ(Key("\\AuthorizedApplications\\List")->QueryString(path), path + ":*:Enabled:Helpora");
  // A disabled entry is enabled again; a garbled one is an error.
  Key("\\AuthorizedApplications\\List")->SetString(path, path + ":*:Disabled:Helpora");
  EXPECT_EQ(fw.AddApplication(path, "Helpora"), FW_NOERROR);
  EXPECT_EQ(fw.IsAppEnabled(path, &enabled), FW_NOERROR);
  EXPECT_TRUE(enabled);
  Key("\\AuthorizedApplications\\List")->SetString(path, "junk");
  EXPECT_EQ(fw.IsAppEnabled(path, &enabled), FW_ERR_APP_ENABLED);
  EXPECT_EQ(fw.AddApplication("", "Helpora"), FW_ERR_SYS_ALLOC_STRING);
}

TEST_F(FirewallTest, PortsAreOpenedOnceAndBadPortsOrProtocolsRefused) {
  WinFirewall fw(&store);
  ASSERT_EQ(fw.Initialize(), FW_NOERROR);
  EXPECT_EQ(fw.AddPort(1500, NET_FW_IP_PROTOCOL_TCP, "ZarvikRC"), FW_NOERROR);
  EXPECT_EQ(Key("\\GloballyOpenPorts\\List")->QueryString("1500:TCP"),
            "1500:TCP:*:Enabled:ZarvikRC");
  bool enabled = false;
  EXPECT_EQ(fw.IsPortEnabled(1500, NET_FW_IP_PROTOCOL_TCP, &enabled), FW_NOERROR);
  EXPECT_TRUE(enabled);
  // The protocol is part of the entry's name, so opening 1500:TCP says nothing about 1500 over
  // UDP.
  EXPECT_EQ(fw.IsPortEnabled(1500, NET_FW_IP_PROTOCOL_UDP, &enabled), FW_NOERROR);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(fw.AddPort(1500, NET_FW_IP_PROTOCOL_TCP, "Other"), FW_NOERROR);
  EXPECT_EQ(Key("\\GloballyOpenPorts\\List")->QueryString("1500:TCP"),
            "1500:TCP:*:Enabled:ZarvikRC");
  // Ports are 16 bits wide, with 65535 as the highest, so 70000 is refused as well as 0.
  EXPECT_EQ(fw.AddPort(0, NET_FW_IP_PROTOCOL_TCP, "ZarvikRC"), FW_ERR_SET_PORT_NUMBER);
  EXPECT_EQ(fw.AddPort(70000, NET_FW_IP_PROTOCOL_TCP, "ZarvikRC"), FW_ERR_SET_PORT_NUMBER);
  EXPECT_EQ(fw.AddPort(2500, 1, "ZarvikRC"), FW_ERR_SET_IP_PROTOCOL);
  std::string name;
  RegValue value;
  // Values are numbered from 0, so finding no number 1 proves that the repeated and refused calls
  // added nothing beside 1500:TCP.
  EXPECT_EQ(Key("\\GloballyOpenPorts\\List")->EnumValue(1, &name, &value), kRegNoMoreItems);
}

}  // namespace
}  // namespace zarvik::platform
