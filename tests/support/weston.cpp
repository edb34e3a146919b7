#include "zarvik/testing/weston.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "zarvik/testing/child_program.h"

namespace zarvik::testing {
namespace {

constexpr const char* kWeston = "/usr/bin/weston";
constexpr const char* kXwayland = "/usr/bin/Xwayland";
// Qt's Wayland platform: without it a Qt program on a Wayland desktop cannot
// take the Wayland platform, and a test of which one it takes shows nothing.
constexpr const char* kQtWayland =
    "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so";

bool Accepts(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::strcpy(addr.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Weston's X window manager runs once the root window names its check window
// (_NET_SUPPORTING_WM_CHECK); until then Xwayland's windows are not shown.
bool Managed(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto atom = std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)>(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 24, "_NET_SUPPORTING_WM_CHECK"), nullptr),
      &std::free);
  bool managed = false;
  if (atom) {
    auto reply = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1),
                               nullptr),
        &std::free);
    managed =
        reply && reply->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(reply.get()) == 4;
  }
  xcb_disconnect(c);
  return managed;
}

}  // namespace

Weston::Weston() {
  for (const char* file : {kWeston, kXwayland, kQtWayland}) {
    if (::access(file, F_OK) != 0) {
      problem_ =
          std::string(file) +
          " is missing (packages weston, xwayland, qt6-wayland; scripts/setup installs them)";
      missingPackage_ = true;
      return;
    }
  }
  if (!Start()) Stop();
}

Weston::~Weston() { Stop(); }

bool Weston::Start() {
  // The runtime folder must be the user's own alone, or Wayland clients refuse it.
  ::chmod(dir_.path().c_str(), 0700);
  const std::string log = (dir_.path() / "weston.log").string();
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    DieWithParent(parent);
    CloseInheritedDescriptors(-1);
    ::setenv("XDG_RUNTIME_DIR", dir_.str().c_str(), 1);
    // Weston would otherwise run nested in the test's own display.
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("DISPLAY");
    const std::string socketArg = "--socket=" + socket_;
    const std::string logArg = "--log=" + log;
    ::execl(kWeston, "weston", "--backend=headless-backend.so", "--xwayland", "--idle-time=0",
            socketArg.c_str(), logArg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ < 0) {
    problem_ = "fork failed";
    return false;
  }
  // Polled, each step bounded: the socket, the X display weston names in its
  // log once it listens for X clients, then its window manager on it (the
  // first X client makes weston start Xwayland).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto until = [&](const std::function<bool()>& done, const char* what) {
    while (!done()) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        problem_ = std::string("weston ended before ") + what + ":\n" + Log();
        return false;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        problem_ = std::string("weston did not get ") + what + " in 30 s:\n" + Log();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  if (!until([&] { return Accepts(dir_.str() + "/" + socket_); }, "its Wayland socket open"))
    return false;
  const std::string listening = "xserver listening on display ";
  if (!until(
          [&] {
            const std::string text = Log();
            const size_t at = text.find(listening);
            if (at == std::string::npos) return false;
            const size_t end = text.find_first_not_of(":0123456789", at + listening.size());
            if (end == std::string::npos) return false;  // the line is still being written
            display_ = text.substr(at + listening.size(), end - at - listening.size());
            return display_.size() > 1;
          },
          "an X display"))
    return false;
  return until([&] { return Managed(display_); }, "Xwayland with its window manager");
}

std::string Weston::Log() const { return ReadFile(dir_.path() / "weston.log"); }

void Weston::Stop() {
  StopServer(pid_);
  display_.clear();
}

}  // namespace zarvik::testing
