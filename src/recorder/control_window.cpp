/*
 * Runs an unmapped X11 window that receives the recorder's messages, and waits on it together with
 * signals and quit requests. Create connects, makes the window and hooks up the receiver; Run then
 * hands events to that receiver until something ends the loop, and says what did. Signals and Quit
 * each write a byte to a pipe, so one poll call covers all three sources. The signal pipe is
 * shared by the whole process, while each window has its own wake pipe.
 */
#include "zarvik/recorder/control_window.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zarvik::recorder {

namespace {

// Signals reach the loop through a pipe; the handler only writes to it.
int gSignalPipe[2] = {-1, -1};

// Uses only write, which may be called from a signal handler, and restores errno for the code it
// interrupted.
void OnSignal(int) {
  const int saved = errno;
  (void)!::write(gSignalPipe[1], "s", 1);
  errno = saved;
}

// Non-blocking on both ends: a full pipe cannot hang the signal handler, and Drain stops once the
// pipe is empty.
bool MakePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  return true;
}

// Waits for the server's answer; 0, which is no atom, when the request fails.
uint32_t Atom(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  const uint32_t atom = reply ? reply->atom : 0;
  std::free(reply);
  return atom;
}

void Drain(int fd) {
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

// On failure returns null with the reason in why, if given. The half-built window is then
// destroyed, so the destructor has to cope with a missing connection or receiver.
std::unique_ptr<ControlWindow> ControlWindow::Create(
    const std::string& title, platform::DesktopMessageReceiver::MessageHandler onMessage,
    platform::DesktopMessageReceiver::CopyDataHandler onCopyData, std::string* why) {
  auto fail = [why](const char* reason) -> std::unique_ptr<ControlWindow> {
    if (why) *why = reason;
    return nullptr;
  };
  auto w = std::make_unique<ControlWindow>(Key{});
  if (!MakePipe(w->wake_)) return fail("cannot make a pipe");
  // The pipe and handlers are set up once; later windows reuse them.
  if (gSignalPipe[0] < 0) {
    if (!MakePipe(gSignalPipe)) return fail("cannot make a pipe");
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  }

  int screenNumber = 0;
  w->c_ = xcb_connect(nullptr, &screenNumber);
  if (!w->c_ || xcb_connection_has_error(w->c_)) return fail("cannot open the X display");
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(w->c_));
  // Walks to the display's default screen; rem reaches 0 when the list ends before it.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return fail("no such screen");
  w->wmProtocols_ = Atom(w->c_, "WM_PROTOCOLS");
  w->wmDelete_ = Atom(w->c_, "WM_DELETE_WINDOW");
  // Never mapped: the recorder has nothing to show, only a title to be
  // found by and an address for the viewer's messages.
  w->window_ = xcb_generate_id(w->c_);
  xcb_create_window(w->c_, XCB_COPY_FROM_PARENT, w->window_, it.data->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_change_property(w->c_, XCB_PROP_MODE_REPLACE, w->window_, w->wmProtocols_, XCB_ATOM_ATOM, 32,
                      1, &w->wmDelete_);
  // Every video recorder's window has the same title: the viewer that
  // started this one tells it from the others by its process.
  const uint32_t pid = uint32_t(::getpid());
  xcb_change_property(w->c_, XCB_PROP_MODE_REPLACE, w->window_, Atom(w->c_, "_NET_WM_PID"),
                      XCB_ATOM_CARDINAL, 32, 1, &pid);
  // The title is set over the desktop-windows connection, which must see
  // the window first.
  std::free(xcb_get_input_focus_reply(w->c_, xcb_get_input_focus(w->c_), nullptr));
  w->receiver_ = platform::MakeX11MessageReceiver(w->c_, w->window_, std::move(onMessage),
                                                  std::move(onCopyData));
  if (!w->receiver_) return fail("cannot take window messages on this display");
  if (!platform::DesktopWindowsService().SetTitle(w->window_, title))
    return fail("cannot set the window title");
  return w;
}

ControlWindow::~ControlWindow() {
  // The receiver was built on this connection, so it goes before the disconnect.
  receiver_.reset();
  if (c_) xcb_disconnect(c_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void ControlWindow::Quit() {
  // Set before the byte is written: a loop woken earlier would drain the pipe, find quit_ still
  // false and sleep again.
  quit_ = true;
  (void)!::write(wake_[1], "q", 1);
}

ControlWindow::End ControlWindow::Run() {
  for (;;) {
    // Empties xcb's own queue before polling, since events already read from the socket no longer
    // make the descriptor readable.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      bool closed = false;
      // The top bit marks events sent by another client, as close requests are, so it is masked
      // off before comparing.
      if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        closed = message->type == wmProtocols_ && message->format == 32 &&
                 message->data.data32[0] == wmDelete_;
      }
      if (!closed) receiver_->HandleEvent(event);
      std::free(event);
      if (closed) return End::Closed;
    }
    if (quit_) return End::Quit;
    if (xcb_connection_has_error(c_)) return End::Display;
    pollfd fds[3] = {{xcb_get_file_descriptor(c_), POLLIN, 0},
                     {gSignalPipe[0], POLLIN, 0},
                     {wake_[0], POLLIN, 0}};
    // An interrupted poll leaves revents at 0, so the loop goes round and the next poll finds the
    // signal's byte.
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) return End::Display;
    if (fds[1].revents & POLLIN) {
      // Several signals waiting together end the loop once.
      Drain(gSignalPipe[0]);
      return End::Signal;
    }
    // Only wakes the loop; quit_ is tested on the next round, after the queued events.
    if (fds[2].revents & POLLIN) Drain(wake_[0]);
  }
}

}  // namespace zarvik::recorder
