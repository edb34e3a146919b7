// consolesim: a stand-in for the technician console on the X display.  A
// window titled like the console that logs every message and block it
// receives, answers the viewer's request for the technician list (1128) with
// the list (block 1129) and a chosen technician (block 1130) with a result
// (block 1131).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zarvik/common/byte_order.h"
#include "zarvik/common/hex.h"
#include "zarvik/platform/desktop_windows.h"
#include "zarvik/session/technician_blocks.h"
#include "zarvik/session/vocabulary.h"

namespace {

using zarvik::platform::DesktopWindowsService;
using zarvik::platform::IncomingCopyData;
using zarvik::platform::IncomingMessage;
using zarvik::platform::NativeWindow;

using zarvik::msg::kAskTechnicians;
using zarvik::msg::kPassRequest;
using zarvik::msg::kPassResult;
using zarvik::msg::kTechnicianList;
// Limits the hex text of a logged block to 128 digits; the size logged beside it is still the full
// one.
constexpr size_t kLoggedBytes = 64;

const char kUsage[] =
    "usage: consolesim [options]\n"
    "  A window titled like the technician console that logs what it receives.\n"
    "  --title TEXT        window title (default \"Zarvik Helpora (ID : sim)\")\n"
    "  --tech ID:NAME      a technician of the list sent for message 1128 (repeatable)\n"
    "  --result-kind N     result kind of the 1131 block answering a 1130 block (default 0)\n"
    "  --result-name TEXT  name text of the 1131 block (default \"sim\")\n"
    "  --answer N          result returned for every sent message (default 1)\n"
    "  --log FILE          log lines to FILE as well as to standard output\n"
    "Prints \"consolesim: ready window=<id>\" once the window is mapped; exits on\n"
    "WM_DELETE_WINDOW or SIGTERM.\n";

// The defaults are repeated by hand in kUsage, so both have to change together.
struct Options {
  std::string title = "Zarvik Helpora (ID : sim)";
  std::vector<zarvik::Technician> techs;
  uint32_t resultKind = 0;
  std::string resultName = "sim";
  uint32_t answer = 1;
  std::string logFile;
};

// Base 0 accepts decimal, hex and octal, so 0x10 is 16 and 010 is 8. Errno reports values beyond
// 64 bits and the comparison those beyond 32. A leading minus is refused because strtoull would
// wrap the value around instead of failing. The target is written only on success.
bool ParseNumber(const char* text, uint32_t* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno || end == text || *end || v > 0xFFFFFFFFull || text[0] == '-') return false;
  *out = uint32_t(v);
  return true;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    // Apart from the help options each option needs a value, so one at the very end is an error,
    // and the index moves past the value before the names are compared.
    if (!value) return false;
    ++i;
    if (a == "--title") {
      o->title = value;
    } else if (a == "--tech") {
      std::string t = value;
      // Splits at the first colon, so 7:Ann:B gives the id 7 and the name Ann:B.
      auto colon = t.find(':');
      if (colon == std::string::npos) return false;
      o->techs.push_back({t.substr(0, colon), t.substr(colon + 1)});
    } else if (a == "--result-kind") {
      if (!ParseNumber(value, &o->resultKind)) return false;
    } else if (a == "--result-name") {
      o->resultName = value;
    } else if (a == "--answer") {
      if (!ParseNumber(value, &o->answer)) return false;
    } else if (a == "--log") {
      o->logFile = value;
    } else {
      return false;
    }
  }
  return true;
}

// One line per event, flushed at once, so a test reading along sees it.
class LineLog {
 public:
  explicit LineLog(const std::string& file) {
    if (!file.empty()) {
      file_ = std::fopen(file.c_str(), "w");
      // A null file_ alone could also mean that no log file was asked for, so failure is kept
      // separately.
      failed_ = !file_;
    }
  }
  ~LineLog() {
    if (file_) std::fclose(file_);
  }
  bool ok() const { return !failed_; }
  void Line(const std::string& text) {
    // Lines come from the main thread and from the Outbox thread. The lock keeps them whole and in
    // the same order in both outputs.
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
    if (file_) {
      std::fprintf(file_, "%s\n", text.c_str());
      std::fflush(file_);
    }
  }

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

// Sends the answers on a thread of their own: waiting for the viewer's
// acknowledgement inside our handler would hold up our own answer to the
// viewer, which may be waiting for it.
class Outbox {
 public:
  Outbox() : thread_([this] { Run(); }) {}
  ~Outbox() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void Add(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        // Tests the queue and not stop_, so jobs added before destruction still run before the
        // thread ends. The destructor's join may therefore wait for their sends.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs without the lock, so a slow send does not block Add, which is called from the message
      // handlers.
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  // Declared last because members are built in this order: the thread starts running at once and
  // uses the mutex, the condition and the queue above.
  std::thread thread_;
};

// Carries a signal into the main loop. A handler may do very little, but write is allowed, and the
// byte makes poll return.
int gSignalPipe[2] = {-1, -1};
void OnSignal(int) { (void)!::write(gSignalPipe[1], "t", 1); }

// The 0 asks the server to create the atom if it does not exist yet. Returns 0, which is no valid
// atom, when the request fails.
uint32_t Atom(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  uint32_t atom = reply ? reply->atom : 0;
  std::free(reply);
  return atom;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  LineLog log(options.logFile);
  if (!log.ok()) {
    std::fprintf(stderr, "consolesim: cannot write %s\n", options.logFile.c_str());
    return 1;
  }

  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (!c || xcb_connection_has_error(c)) {
    std::fprintf(stderr, "consolesim: cannot open the X display\n");
    return 1;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The display string may name a screen other than the first; xcb offers only an iterator to
  // reach it.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  xcb_screen_t* screen = it.data;

  const uint32_t wmProtocols = Atom(c, "WM_PROTOCOLS");
  const uint32_t wmDelete = Atom(c, "WM_DELETE_WINDOW");
  xcb_window_t window = xcb_generate_id(c);
  // The values must follow the order of the mask bits, background before events. The structure
  // events include the map notice that triggers the ready line.
  const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 360, 120, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  // Announces that the window handles closing itself, so a window manager sends a message instead
  // of cutting the connection.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, wmProtocols, XCB_ATOM_ATOM, 32, 1,
                      &wmDelete);
  // The title is set over another connection, which must find the window.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  // The focus query above is a round trip: its reply arrives only after the server has handled the
  // create request, which xcb could otherwise still hold in its buffer.
  if (!DesktopWindowsService().SetTitle(window, options.title)) {
    std::fprintf(stderr, "consolesim: cannot set the window title\n");
    return 1;
  }

  // Declared after log and so destroyed before it, because jobs still waiting at exit write to log
  // by reference.
  Outbox outbox;
  auto onMessage = [&](const IncomingMessage& m) -> uint32_t {
    log.Line("message " + std::to_string(m.message) + " wParam=" + std::to_string(m.wParam) +
             " lParam=" + std::to_string(m.lParam));
    if (m.message == kAskTechnicians) {
      // The asking window passes its own id in lParam, and the list goes back there.
      NativeWindow frame = m.lParam;
      auto block = zarvik::BuildTechnicianList(options.techs);
      size_t count = options.techs.size();
      // Everything but the log is captured by value, as the job runs after this handler has
      // returned.
      outbox.Add([&log, window, frame, block, count] {
        bool ok = DesktopWindowsService().SendCopyData(frame, window, kTechnicianList, block);
        log.Line("sent " + std::to_string(kTechnicianList) + " to=" + std::to_string(frame) +
                 " count=" + std::to_string(count) + (ok ? " ok" : " failed"));
      });
    }
    return options.answer;
  };
  auto onCopyData = [&](const IncomingCopyData& b) -> uint32_t {
    std::string line = "copydata " + std::to_string(b.id) + " from=" + std::to_string(b.from) +
                       " size=" + std::to_string(b.data.size()) + " data=" +
                       zarvik::HexEncodeUpper(b.data.data(), std::min(b.data.size(), kLoggedBytes));
    uint32_t number = 0;
    std::string chosen;
    // A block with another id, or one that does not parse, is logged without the decoded fields
    // and gets no result block.
    if (b.id == kPassRequest && zarvik::ParsePassRequest(b.data, &number, &chosen)) {
      line += " number=" + std::to_string(number) + " chosen=" + chosen;
      NativeWindow to = b.from;
      auto block = zarvik::BuildPassResult(options.resultKind, options.resultName);
      uint32_t kind = options.resultKind;
      outbox.Add([&log, window, to, block, kind] {
        bool ok = DesktopWindowsService().SendCopyData(to, window, kPassResult, block);
        log.Line("sent " + std::to_string(kPassResult) + " to=" + std::to_string(to) +
                 " kind=" + std::to_string(kind) + (ok ? " ok" : " failed"));
      });
    }
    log.Line(line);
    // Blocks are answered with 1 whatever --answer says; that option applies to plain messages.
    return 1;
  };
  // Created before the window is mapped, so that messages can be handled by the time the ready
  // line appears.
  auto receiver = zarvik::platform::MakeX11MessageReceiver(c, window, onMessage, onCopyData);
  if (!receiver) {
    std::fprintf(stderr, "consolesim: cannot receive messages on the display\n");
    return 1;
  }

  // The pipe must exist before the handlers are installed, since OnSignal writes to it.
  if (::pipe2(gSignalPipe, O_CLOEXEC) != 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);

  xcb_map_window(c, window);
  xcb_flush(c);

  bool ready = false;
  int exitCode = 0;
  for (bool running = true; running;) {
    // The queue is emptied before waiting, because xcb may already have read events from the
    // socket, and poll would not report those.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      // The top bit marks events sent by another client. A sent client message arrives as 161 and
      // becomes 33, the plain type.
      const uint8_t type = event->response_type & 0x7F;
      // Only the first mapping is announced; hiding and showing the window again logs nothing.
      if (type == XCB_MAP_NOTIFY && !ready) {
        ready = true;
        log.Line("consolesim: ready window=" + std::to_string(window));
      } else if (type == XCB_CLIENT_MESSAGE) {
        auto* cm = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (cm->window == window && cm->type == wmProtocols && cm->format == 32 &&
            cm->data.data32[0] == wmDelete) {
          log.Line("close");
          running = false;
        } else {
          receiver->HandleEvent(event);
        }
      }
      std::free(event);
    }
    // Leaves here after a close request, as the poll below could otherwise wait forever.
    if (!running) break;
    // A null event means either an empty queue or a broken connection, and this check tells them
    // apart.
    if (xcb_connection_has_error(c)) {
      std::fprintf(stderr, "consolesim: lost the X display\n");
      exitCode = 1;
      break;
    }
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {gSignalPipe[0], POLLIN, 0}};
    // A signal interrupts poll with an error. The next round then finds the byte in the pipe and
    // ends the loop.
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) {
      log.Line("terminated");
      break;
    }
  }
  // Released first, while the connection and window it was made with still exist.
  receiver.reset();
  // Gone from the display before we are gone: whoever waited for our exit
  // finds no window left.
  xcb_destroy_window(c, window);
  // The destroy request may still be in xcb's buffer; the reply to this later query shows that the
  // server has carried it out.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return exitCode;
}
