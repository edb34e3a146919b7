#include "zarvik/establishment/port_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "establishment/establishment_fixture.h"
#include "zarvik/platform/firewall.h"

namespace zarvik::establishment {
namespace {

using ::testing::HasSubstr;

class PortScanTest : public testing::EstablishmentTest {
 protected:
  // Creates the key if it is missing and otherwise opens it with its values kept. Calling this is
  // enough to make a firewall policy exist, so a test about a missing policy must use OpenKey
  // instead.
  std::optional<platform::RegKey> Profile(const std::string& sub = "") {
    return store.CreateKey(platform::Hive::LocalMachine,
                           std::string(platform::WinFirewall::kProfileKey) + sub);
  }
};

TEST_F(PortScanTest, BusyPortsAreSkippedAndTheFirstTwoFreeOnesChosen) {
  transport::Socket server;  // the "web server" on the first candidate
  ASSERT_TRUE(server.Create());
  ASSERT_TRUE(server.Bind(0, "127.0.0.1"));
  ASSERT_TRUE(server.Listen(4));
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  getsockname(server.descriptor(), reinterpret_cast<sockaddr*>(&sin), &len);
  int busy = ntohs(sin.sin_port);
  int a = testing::ClosedPort(), b = testing::ClosedPort(), c = testing::ClosedPort();
  // The busy port is passed over, a and b become ports 1 and 2, and c is left unused because two
  // ports are enough.
  ctx.listenCandidates = {busy, a, b, c};

  EXPECT_EQ(ListenPortScan(ctx, "127.0.0.1"), 2u);
  EXPECT_EQ(ctx.listenPort1, uint32_t(a));
  EXPECT_EQ(ctx.listenPort2, uint32_t(b));
  EXPECT_EQ(ctx.portCheck, 2u);
  std::string trace = Trace();
  EXPECT_THAT(trace, HasSubstr("Start ListenPortScan"));
  EXPECT_THAT(trace, HasSubstr("End ListenPortScan (port1 : " + std::to_string(a) +
                               " / Port2: " + std::to_string(b) + " / port_check : 2)"));
}

TEST_F(PortScanTest, APortWeCannotBindIsNotOffered) {
  // Bound by someone else but not listening: the connect test passes, the
  // bind test does not.
  transport::Socket holder;
  ASSERT_TRUE(holder.Create());
  ASSERT_TRUE(holder.Bind(0, "127.0.0.1"));
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  getsockname(holder.descriptor(), reinterpret_cast<sockaddr*>(&sin), &len);
  uint32_t counter = 0;
  // The counter goes up only for a port that passes both tests: it stays 0 here and becomes 1 with
  // the free port below.
  EXPECT_FALSE(CheckListenPort("127.0.0.1", counter, ntohs(sin.sin_port)));
  EXPECT_EQ(counter, 0u);
  EXPECT_TRUE(CheckListenPort("127.0.0.1", counter, testing::ClosedPort()));
  EXPECT_EQ(counter, 1u);
  EXPECT_FALSE(CheckListenPort("not an address", counter, 1500));
  // Only one free candidate: port 2 stays 0.
  ctx.listenCandidates = {ntohs(sin.sin_port), testing::ClosedPort()};
  EXPECT_EQ(ListenPortScan(ctx, "127.0.0.1"), 1u);
  EXPECT_EQ(ctx.listenPort2, 0u);
}

// One firewall state and its expected outcome. The duringSession value is read after
// FirewallSetup(ctx, 1) and afterSession after FirewallSetup(ctx, 0).
struct FirewallCase {
  const char* name;
  uint32_t enabled;
  std::optional<uint32_t> disallowed;  // nothing: value missing
  bool added;
  uint32_t duringSession, afterSession;  // DoNotAllowExceptions
};

class FirewallSetupTest : public PortScanTest,
                          public ::testing::WithParamInterface<FirewallCase> {};

TEST_P(FirewallSetupTest, ExceptionsAddedAndTheSwitchRestoredAtSessionEnd) {
  const FirewallCase& c = GetParam();
  Profile()->SetDword("EnableFirewall", c.enabled);
  // For the unreadable case nothing is written, so the value is really missing when FirewallSetup
  // looks for it.
  if (c.disallowed) Profile()->SetDword("DoNotAllowExceptions", *c.disallowed);
  ctx.programPath = "/opt/zarvik/ZarvikViewer";
  ctx.listenPort1 = 1500;
  ctx.listenPort2 = 2500;
  FirewallSetup(ctx, 1);

  auto apps = Profile("\\AuthorizedApplications\\List");
  auto ports = Profile("\\GloballyOpenPorts\\List");
  if (c.added) {
    // The value name is the program path, or port and protocol for a port entry, and the data
    // repeats that name before its scope, state and label.
    EXPECT_EQ(apps->QueryString(ctx.programPath), ctx.programPath + ":*:Enabled:Helpora");
    EXPECT_EQ(ports->QueryString("1500:TCP"), "1500:TCP:*:Enabled:ZarvikRC");
    EXPECT_EQ(ports->QueryString("2500:TCP"), "2500:TCP:*:Enabled:ZarvikRC");
  } else {
    EXPECT_FALSE(apps->Query(ctx.programPath));
    EXPECT_FALSE(ports->Query("1500:TCP"));
  }
  // No case expects 99, so a missing value fails the comparison instead of passing as 0.
  EXPECT_EQ(Profile()->QueryDword("DoNotAllowExceptions").value_or(99), c.duringSession);

  FirewallSetup(ctx, 0);
  EXPECT_EQ(Profile()->QueryDword("DoNotAllowExceptions").value_or(99), c.afterSession);
  if (c.added) {
    EXPECT_TRUE(apps->Query(ctx.programPath)) << "entries stay registered";
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, FirewallSetupTest,
    ::testing::Values(FirewallCase{"Off", 0, 1u, false, 1, 1},
                      FirewallCase{"OnExceptionsAllowed", 1, 0u, true, 0, 0},
                      FirewallCase{"OnExceptionsDisallowed", 1, 1u, true, 0, 1},
                      // An unreadable switch counts as disallowed, so it is
                      // written as allowed and turned back at the end.
                      FirewallCase{"OnSwitchUnreadable", 1, std::nullopt, true, 0, 1}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(PortScanTest, NoFirewallPolicyChangesNothing) {
  ctx.listenPort1 = 1500;
  FirewallSetup(ctx, 1);
  EXPECT_FALSE(ctx.firewallTouched);
  // OpenKey does not create anything, so this shows that FirewallSetup left the profile key
  // absent.
  EXPECT_FALSE(store.OpenKey(platform::Hive::LocalMachine, platform::WinFirewall::kProfileKey));
}

}  // namespace
}  // namespace zarvik::establishment
