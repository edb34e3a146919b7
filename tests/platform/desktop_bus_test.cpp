#include "zarvik/platform/desktop_bus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "zarvik/testing/scratch_dir.h"

namespace zarvik::platform {
namespace {

TEST(DesktopBusTest, OnlyANamedOrRunningBusIsUsed) {
  testing::ScratchDir withBus, withoutBus;
  // A listening socket where a desktop session keeps its bus.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = withBus.str() + "/bus";
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  testing::WriteFile(withoutBus.path() / "bus", "not a socket");

  const struct {
    const char* address;
    std::string runtimeDir;
    const char* expected;
  } cases[] = {
      {"unix:path=/run/user/1000/bus", "", ""},
      {"unix:path=/run/user/1000/bus", withoutBus.str(), ""},
      {nullptr, withBus.str(), ""},
      {"", withBus.str(), ""},
      {nullptr, withoutBus.str(), "disabled:"},
      {nullptr, "", "disabled:"},
      {"", "", "disabled:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address ? c.address : "(unset)") + " / " + c.runtimeDir);
    EXPECT_EQ(BusAddressToSet(c.address, c.runtimeDir.empty() ? nullptr : c.runtimeDir.c_str()),
              c.expected);
  }
  ::close(fd);
}

}  // namespace
}  // namespace zarvik::platform
