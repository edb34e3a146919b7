#include "zarvik/testing/window_manager.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "zarvik/testing/child_program.h"

namespace zarvik::testing {
namespace {

// Whether a manager has announced itself: the root window names its check
// window (_NET_SUPPORTING_WM_CHECK), as every EWMH manager does once it runs.
bool Managed(xcb_connection_t* c, xcb_window_t root) {
  auto atomReply = std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)>(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 24, "_NET_SUPPORTING_WM_CHECK"), nullptr),
      &std::free);
  if (!atomReply) return false;
  auto reply = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>(
      xcb_get_property_reply(
          c, xcb_get_property(c, 0, root, atomReply->atom, XCB_ATOM_WINDOW, 0, 1), nullptr),
      &std::free);
  return reply && reply->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(reply.get()) == 4;
}

}  // namespace

WindowManager::WindowManager(const std::string& display) {
  if (::access("/usr/bin/openbox", X_OK) != 0) {
    problem_ = "openbox is not installed (package openbox)";
    return;
  }
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    problem_ = "cannot reach the X server " + display;
    return;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    DieWithParent(parent);
    CloseInheritedDescriptors(-1);
    ::setenv("DISPLAY", display.c_str(), 1);
    // No session manager to register with.
    ::execl("/usr/bin/openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Its start takes a moment: the root window tells when it has taken over.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool managed = false;
  while (pid_ > 0 && !(managed = Managed(c, root)) && std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  xcb_disconnect(c);
  if (!managed) {
    Stop();
    problem_ = "openbox did not take over the display";
  }
}

WindowManager::~WindowManager() { Stop(); }

void WindowManager::Stop() { StopServer(pid_); }

}  // namespace zarvik::testing
