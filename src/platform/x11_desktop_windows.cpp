// Desktop windows over X11 (xcb): titles are real window titles, messages are
// ClientMessage events, blocks travel in a property of our own hidden window.
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zarvik/common/log.h"
#include "zarvik/platform/desktop_wire.h"

namespace zarvik::platform {
namespace {

using namespace desktop_wire;

// Finds, retitles, raises, minimises and closes other programs' X11 windows, and carries numbered
// messages and data blocks between programs. The sending side runs on an xcb connection of its
// own: a request goes out as a ClientMessage under a fresh sequence number, and the answer comes
// back to a hidden window, where whichever waiting thread is reading hands it to its waiter. A
// block is first written into a property of that hidden window, then announced. The receiving side
// works on the caller's connection, decodes the events passed to it, runs a handler and answers to
// the window named in the event.
struct FreeDeleter {
  // Replies, events and errors from xcb are malloc'd and belong to the caller, so they must go
  // back through free, not delete.
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

// Longest title read; a window could name itself with megabytes.
constexpr uint32_t kTitleWords = 1024;
// A block is written in pieces: one request may not exceed the server's limit.
constexpr size_t kPropertyPiece = 64 * 1024;
// How long one reader waits on the socket before looking at the queue again:
// a reply read off the socket by another thread's request sits in xcb's queue
// and wakes no poll.
constexpr int kPollSliceMs = 20;

std::vector<uint32_t> InternAtoms(xcb_connection_t* c, const std::vector<std::string>& names) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  // All requests go out before the first reply is read, so a list of names costs about one round
  // trip instead of one per name.
  for (const auto& n : names)
    cookies.push_back(xcb_intern_atom(c, 0, uint16_t(n.size()), n.data()));
  std::vector<uint32_t> atoms;
  for (auto& cookie : cookies) {
    xcb_generic_error_t* error = nullptr;
    XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, &error));
    std::free(error);
    // A failed name still takes its place as 0, so the result keeps the order and length of the
    // names. Callers index it by position and test for 0.
    atoms.push_back(reply ? reply->atom : 0);
  }
  return atoms;
}

// Sends a ClientMessage to the client that created its window and waits
// for the server's verdict: false for a window that does not exist.  The
// error is taken here, so it never lands in the caller's event queue (Qt
// would print it).
// Sent to the event's own window unless another destination (the root, for
// the window manager, with the mask it listens with) is given.
bool SendClientMessage(xcb_connection_t* c, const xcb_client_message_event_t& event,
                       xcb_window_t destination = 0, uint32_t mask = XCB_EVENT_MASK_NO_EVENT) {
  // An X event is exactly 32 bytes on the wire, and xcb_send_event reads that many from the
  // pointer.
  char bytes[32];
  std::memcpy(bytes, &event, sizeof bytes);
  xcb_void_cookie_t cookie =
      xcb_send_event_checked(c, 0, destination ? destination : event.window, mask, bytes);
  // This blocks for a round trip, so success means the server accepted the event, not that the
  // receiver has read it.
  XcbPtr<xcb_generic_error_t> error(xcb_request_check(c, cookie));
  // A broken connection also yields no error object, so it has to be asked about separately to
  // count as a failure.
  return !error && !xcb_connection_has_error(c);
}

class X11DesktopWindows : public DesktopWindows {
 public:
  // Owns the connection from here on; use Open.
  explicit X11DesktopWindows(xcb_connection_t* c) : conn_(c) {}
  static std::unique_ptr<X11DesktopWindows> Open(const char* display) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
      // A connection in the error state still has to be released with xcb_disconnect.
      if (c) xcb_disconnect(c);
      return nullptr;
    }
    auto self = std::make_unique<X11DesktopWindows>(c);
    // The object already owns the connection here, so a failed Init needs no cleanup of its own:
    // the destructor disconnects.
    if (!self->Init(screenNumber)) return nullptr;
    return self;
  }

  ~X11DesktopWindows() override {
    // hidden_ is 0 when Init failed before or while creating the window, and then there is nothing
    // to destroy.
    if (hidden_) xcb_destroy_window(conn_, hidden_);
    xcb_flush(conn_);
    xcb_disconnect(conn_);
  }

  std::optional<DesktopWindow> FindByTitle(const std::string& fragment) override {
    return Find([&](const std::string& t) { return t.find(fragment) != std::string::npos; });
  }
  std::optional<DesktopWindow> FindByTitlePrefix(const std::string& prefix) override {
    return Find([&](const std::string& t) { return t.compare(0, prefix.size(), prefix) == 0; });
  }
  std::vector<DesktopWindow> WindowsTitled(const std::string& title) override {
    std::vector<DesktopWindow> all;
    Find([&](const std::string& t) { return t == title; }, &all);
    std::vector<xcb_get_property_cookie_t> cookies;
    for (const DesktopWindow& w : all)
      cookies.push_back(xcb_get_property(conn_, 0, w.id, netWmPid_, XCB_ATOM_CARDINAL, 0, 1));
    for (size_t i = 0; i < all.size(); ++i) {
      XcbPtr<xcb_get_property_reply_t> r(xcb_get_property_reply(conn_, cookies[i], nullptr));
      if (r && r->type == XCB_ATOM_CARDINAL && r->format == 32 &&
          xcb_get_property_value_length(r.get()) == 4)
        all[i].process = *static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    }
    return all;
  }

  std::optional<std::string> Title(NativeWindow window) override {
    if (!window) return std::nullopt;
    // ReadTitles gives one entry per window asked, so index 0 exists even when the window is gone.
    return ReadTitles({window})[0];
  }

  bool SetTitle(NativeWindow window, const std::string& title) override {
    if (!window) return false;
    const std::string utf8 = SanitizeUtf8(title);
    auto net = xcb_change_property_checked(conn_, XCB_PROP_MODE_REPLACE, window, netWmName_,
                                           utf8String_, 8, uint32_t(utf8.size()), utf8.data());
    // WM_NAME is ISO 8859-1 by type; a title outside it goes as UTF-8, as
    // toolkits do.
    auto latin = Utf8ToLatin1(utf8);
    // WM_NAME gets the Latin-1 bytes with type STRING when every character fits, otherwise the
    // same UTF-8 bytes as _NET_WM_NAME with type UTF8_STRING. Type and bytes must be chosen
    // together, because readers such as ReadTitles pick the conversion by the type.
    const std::string& legacy = latin ? *latin : utf8;
    auto old = xcb_change_property_checked(conn_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                                           latin ? uint32_t(XCB_ATOM_STRING) : utf8String_, 8,
                                           uint32_t(legacy.size()), legacy.data());
    // Both verdicts are collected before returning, so neither error is left for the event queue.
    // If only one of the two properties could be set, the result is false.
    XcbPtr<xcb_generic_error_t> e1(xcb_request_check(conn_, net));
    XcbPtr<xcb_generic_error_t> e2(xcb_request_check(conn_, old));
    return !e1 && !e2;
  }

  bool PostClose(NativeWindow window) override {
    if (!window) return false;
    // The length is in 32-bit words, so up to 64 protocol atoms are looked at. A window without
    // the property gives a reply of format 0, which leaves supported false.
    auto cookie = xcb_get_property(conn_, 0, window, wmProtocols_, XCB_ATOM_ATOM, 0, 64);
    xcb_generic_error_t* error = nullptr;
    XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(conn_, cookie, &error));
    std::free(error);
    if (!reply) return false;
    bool supported = false;
    if (reply->format == 32) {
      const auto* atoms = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
      // The value length is in bytes; 8 bytes are two atoms.
      int n = xcb_get_property_value_length(reply.get()) / 4;
      supported = std::find(atoms, atoms + n, wmDeleteWindow_) != atoms + n;
    }
    if (!supported) {
      Log::Get().Print(1, "Window 0x%x does not take WM_DELETE_WINDOW; not closed\n", window);
      return false;
    }
    return SendClientMessage(
        conn_,
        ClientMessageEvent(window, wmProtocols_, {wmDeleteWindow_, XCB_CURRENT_TIME, 0, 0, 0}));
  }

  // The ICCCM request to iconify: WM_CHANGE_STATE with IconicState, sent to
  // the root for the window manager.  Without one nothing happens.
  bool Minimize(NativeWindow window) override {
    if (!window || !wmChangeState_) return false;
    constexpr uint32_t kIconicState = 3;
    return SendClientMessage(
        conn_, ClientMessageEvent(window, wmChangeState_, {kIconicState, 0, 0, 0, 0}), root_,
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
  }

  // Raised in the stacking order, then the EWMH request for the focus (as a
  // pager sends it: source 2); without a window manager the raise alone
  // brings it forward.
  bool Activate(NativeWindow window) override {
    if (!window) return false;
    const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    // The checked raise doubles as the test that the window exists, so the focus request goes out
    // only for a live window.
    XcbPtr<xcb_generic_error_t> error(xcb_request_check(
        conn_, xcb_configure_window_checked(conn_, window, XCB_CONFIG_WINDOW_STACK_MODE, above)));
    if (error) return false;
    // The outcome of the focus request is not part of the result: once the raise has succeeded,
    // Activate reports true.
    if (netActiveWindow_)
      SendClientMessage(
          conn_, ClientMessageEvent(window, netActiveWindow_, {2, XCB_CURRENT_TIME, 0, 0, 0}),
          root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    return true;
  }

  bool Post(NativeWindow window, uint32_t message, uint32_t wParam, uint32_t lParam) override {
    if (!window) return false;
    // The reply window is 0, which tells the receiver not to answer, so the sequence is not
    // registered in pending_.
    WireMessage m{window, message, wParam, lParam, 0, NextSequence()};
    if (SendClientMessage(conn_, Encode(atoms_, m))) return true;
    Log::Get().Print(1, "Message %u not posted: window 0x%x is gone\n", message, window);
    return false;
  }

  std::optional<uint32_t> Send(NativeWindow window, uint32_t message, uint32_t wParam,
                               uint32_t lParam, std::chrono::milliseconds timeout) override {
    if (!window) return std::nullopt;
    const uint32_t sequence = NextSequence();
    // Must come before the send. Another thread may be reading the connection and would drop an
    // answer whose sequence is not yet in pending_.
    Expect(sequence);
    WireMessage m{window, message, wParam, lParam, hidden_, sequence};
    if (!SendClientMessage(conn_, Encode(atoms_, m))) {
      // WaitReply removes the entry on each of its own exits; on this path it is not called, so
      // the entry has to be removed here.
      Forget(sequence);
      Log::Get().Print(1, "Message %u not sent: window 0x%x is gone\n", message, window);
      return std::nullopt;
    }
    auto reply = WaitReply(sequence, timeout);
    if (!reply) {
      Log::Get().Print(1, "Message %u to window 0x%x: no answer within %lld ms\n", message, window,
                       static_cast<long long>(timeout.count()));
      return std::nullopt;
    }
    // The accepted flag is not looked at. A receiver without a handler, or whose handler threw a
    // std::exception, answers with result 0, and the caller gets that 0 rather than nullopt.
    return reply->result;
  }

  bool SendCopyData(NativeWindow window, NativeWindow from, uint32_t id,
                    const std::vector<uint8_t>& data, std::chrono::milliseconds timeout) override {
    if (data.size() > kMaxCopyData) {
      Log::Get().Print(1, "Block %u of %zu bytes refused: over %zu bytes\n", id, data.size(),
                       kMaxCopyData);
      return false;
    }
    if (!window) return false;
    // Declared before the property is written and released when the function returns, after the
    // property has been deleted. Another thread therefore cannot take the same name while this
    // block is still in it.
    PropertySlot slot(*this);
    if (!slot.atom) return false;
    const std::vector<uint8_t> value = BuildBlockProperty(from, data);
    // The first piece replaces whatever the property held and the rest append. With the 4-byte
    // header, a block of 1048576 bytes makes 1048580 bytes: 16 pieces of 65536 and a last one of
    // 4. An empty block still writes its header.
    for (size_t at = 0; at < value.size(); at += kPropertyPiece) {
      size_t n = std::min(kPropertyPiece, value.size() - at);
      xcb_change_property(conn_, at == 0 ? XCB_PROP_MODE_REPLACE : XCB_PROP_MODE_APPEND, hidden_,
                          slot.atom, atoms_.copyData, 8, uint32_t(n), value.data() + at);
    }
    const uint32_t sequence = NextSequence();
    Expect(sequence);
    WireCopyData announce{window, id, uint32_t(data.size()), slot.atom, hidden_, sequence};
    std::optional<WireReply> reply;
    // The server handles one connection's requests in order, so the whole property is in place
    // before the receiver can see the announcement.
    if (SendClientMessage(conn_, Encode(atoms_, announce))) {
      reply = WaitReply(sequence, timeout);
      if (!reply)
        Log::Get().Print(1, "Block %u to window 0x%x: no acknowledgement within %lld ms\n", id,
                         window, static_cast<long long>(timeout.count()));
      else if (!reply->accepted)
        Log::Get().Print(1, "Block %u refused by window 0x%x\n", id, window);
    } else {
      Forget(sequence);
      Log::Get().Print(1, "Block %u not sent: window 0x%x is gone\n", id, window);
    }
    // The block is gone from the server, whatever the receiver did, by the
    // time we return (waiting for the server's verdict makes sure of that).
    XcbPtr<xcb_generic_error_t> deleted(
        xcb_request_check(conn_, xcb_delete_property_checked(conn_, hidden_, slot.atom)));
    return reply && reply->accepted;
  }

 private:
  bool Init(int screenNumber) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return false;
    root_ = it.data->root;
    auto atoms =
        InternAtoms(conn_, {kMessageAtomName, kReplyAtomName, kCopyDataAtomName, "_NET_WM_NAME",
                            "UTF8_STRING", "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE",
                            "_NET_ACTIVE_WINDOW", "_NET_WM_PID"});
    if (std::count(atoms.begin(), atoms.end(), 0u) != 0) return false;
    atoms_ = {atoms[0], atoms[1], atoms[2]};
    netWmName_ = atoms[3];
    utf8String_ = atoms[4];
    wmProtocols_ = atoms[5];
    wmDeleteWindow_ = atoms[6];
    wmChangeState_ = atoms[7];
    netActiveWindow_ = atoms[8];
    netWmPid_ = atoms[9];
    // Never mapped: the address replies come back to and the holder of the
    // blocks we send.
    hidden_ = xcb_generate_id(conn_);
    const uint32_t values[] = {1};
    auto cookie = xcb_create_window_checked(conn_, 0, hidden_, root_, -10, -10, 1, 1, 0,
                                            XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                            XCB_CW_OVERRIDE_REDIRECT, values);
    XcbPtr<xcb_generic_error_t> error(xcb_request_check(conn_, cookie));
    if (error) {
      hidden_ = 0;
      return false;
    }
    sequence_ = 1;
    return true;
  }

  uint32_t NextSequence() {
    uint32_t s = sequence_.fetch_add(1);
    // Skips 0 when the counter wraps: after 4294967295 the first fetch gives 0 and the second
    // gives 1.
    return s ? s : sequence_.fetch_add(1);
  }

  // Reply bookkeeping: a sender registers its sequence before sending, so a
  // quick answer is never dropped; a late answer to a forgotten one is.
  void Expect(uint32_t sequence) {
    std::lock_guard<std::mutex> lock(waitMutex_);
    // An entry without a value means somebody is waiting, one with a value means the answer has
    // come, and no entry means nobody wants it any more.
    pending_[sequence] = std::nullopt;
  }
  void Forget(uint32_t sequence) {
    std::lock_guard<std::mutex> lock(waitMutex_);
    pending_.erase(sequence);
  }

  // One waiting thread at a time reads the connection and hands every reply
  // to its waiter; the others wait on the condition.
  std::optional<WireReply> WaitReply(uint32_t sequence, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(waitMutex_);
    for (;;) {
      // Looked at before the deadline, so an answer that has already been stored is returned even
      // if the time has just run out.
      auto it = pending_.find(sequence);
      if (it != pending_.end() && it->second) {
        WireReply reply = *it->second;
        pending_.erase(it);
        return reply;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline || xcb_connection_has_error(conn_)) {
        // With the entry gone, an answer arriving later finds no waiter and is dropped. A timeout
        // of 0 ends here on the first pass, without reading the connection.
        pending_.erase(sequence);
        return std::nullopt;
      }
      if (reading_) {
        // The reader notifies after each read. The 50 ms cap makes a waiter recheck its deadline,
        // its answer and the connection on its own as well, and take over the reading if nobody is
        // doing it.
        answered_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
        continue;
      }
      reading_ = true;
      // The lock is released while reading so that other threads can register, forget and wait
      // meanwhile; reading_ is what keeps a second reader out.
      lock.unlock();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      // The wait is the shorter of the time left and one slice: 5000 ms left gives 20, 7 ms left
      // gives 7. Less than a millisecond left becomes 0, which checks the queue without polling.
      std::vector<WireReply> replies = ReadReplies(int(std::min<long long>(left, kPollSliceMs)));
      lock.lock();
      reading_ = false;
      for (const auto& r : replies) {
        // The answers read here may belong to other threads. Each goes to its own entry, and those
        // without one are dropped.
        auto p = pending_.find(r.sequence);
        if (p != pending_.end()) p->second = r;
      }
      // All waiters are woken, because any of them may have been answered and one of the others
      // has to become the next reader once this thread leaves.
      answered_.notify_all();
    }
  }

  std::vector<WireReply> ReadReplies(int waitMs) {
    std::vector<WireReply> replies;
    auto drain = [&] {
      // Takes everything available and frees each event. Whatever is not a reply to our hidden
      // window is discarded, so no other code can count on seeing events from this connection.
      while (xcb_generic_event_t* raw = xcb_poll_for_event(conn_)) {
        XcbPtr<xcb_generic_event_t> event(raw);
        Decoded d = Decode(atoms_, raw, 32);
        if (d.kind == Decoded::kReply && d.reply.target == hidden_) replies.push_back(d.reply);
      }
    };
    // Emptied before polling, since events already in xcb's queue do not make the socket readable.
    drain();
    if (replies.empty() && !xcb_connection_has_error(conn_) && waitMs > 0) {
      pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
      ::poll(&p, 1, waitMs);
      drain();
    }
    return replies;
  }

  // A property name for one block in flight: blocks sent at the same time
  // from several threads each get their own.  Atoms live as long as the
  // server, so the names are reused rather than made per block.
  struct PropertySlot {
    explicit PropertySlot(X11DesktopWindows& windows) : owner(windows) {
      std::lock_guard<std::mutex> lock(owner.slotMutex_);
      for (index = 0; index < owner.slotBusy_.size() && owner.slotBusy_[index]; ++index) {
      }
      if (index == owner.slotBusy_.size()) {
        std::string name = std::string(kCopyDataAtomName) + "_" + std::to_string(index);
        uint32_t a = InternAtoms(owner.conn_, {name})[0];
        if (!a) return;
        owner.slotBusy_.push_back(false);
        owner.slotAtoms_.push_back(a);
      }
      owner.slotBusy_[index] = true;
      atom = owner.slotAtoms_[index];
    }
    ~PropertySlot() {
      if (!atom) return;
      std::lock_guard<std::mutex> lock(owner.slotMutex_);
      owner.slotBusy_[index] = false;
    }
    X11DesktopWindows& owner;
    size_t index = 0;
    uint32_t atom = 0;
  };

  std::vector<xcb_window_t> ChildrenTopmostFirst(xcb_query_tree_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    XcbPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn_, cookie, &error));
    std::free(error);
    // A window that has vanished since it was listed simply counts as having no children.
    if (!tree) return {};
    const xcb_window_t* c = xcb_query_tree_children(tree.get());
    // The server lists children bottom to top.
    return std::vector<xcb_window_t>(
        std::make_reverse_iterator(c + xcb_query_tree_children_length(tree.get())),
        std::make_reverse_iterator(c));
  }

  // The titles of the windows, asked all at once; nullopt for a window that
  // is gone, "" for one without a title.
  std::vector<std::optional<std::string>> ReadTitles(const std::vector<xcb_window_t>& windows) {
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
    // Two requests per window are queued before any reply is read, so a long list does not cost a
    // round trip per window. Each asks for at most 1024 words, that is 4096 bytes of title.
    for (xcb_window_t w : windows)
      cookies.emplace_back(xcb_get_property(conn_, 0, w, netWmName_, utf8String_, 0, kTitleWords),
                           xcb_get_property(conn_, 0, w, XCB_ATOM_WM_NAME,
                                            XCB_GET_PROPERTY_TYPE_ANY, 0, kTitleWords));
    std::vector<std::optional<std::string>> titles;
    for (auto& [netCookie, oldCookie] : cookies) {
      xcb_generic_error_t* e1 = nullptr;
      xcb_generic_error_t* e2 = nullptr;
      XcbPtr<xcb_get_property_reply_t> net(xcb_get_property_reply(conn_, netCookie, &e1));
      XcbPtr<xcb_get_property_reply_t> old(xcb_get_property_reply(conn_, oldCookie, &e2));
      std::free(e1);
      std::free(e2);
      // Both replies have already been taken at this point, so skipping the window leaves none
      // unread.
      if (!net || !old) {
        titles.emplace_back(std::nullopt);
        continue;
      }
      auto text = [](xcb_get_property_reply_t* r) {
        // The property value is not zero-terminated, so its length has to be passed.
        std::string s(static_cast<const char*>(xcb_get_property_value(r)),
                      size_t(xcb_get_property_value_length(r)));
        // A title ends at its first zero.
        return s.substr(0, s.find('\0'));
      };
      // When the property exists with another type, the server returns that type and no bytes.
      // Such a window, like one without _NET_WM_NAME or with an empty one, falls back to WM_NAME,
      // converted according to its type.
      if (net->type == utf8String_ && net->format == 8 &&
          xcb_get_property_value_length(net.get()) > 0)
        titles.emplace_back(SanitizeUtf8(text(net.get())));
      else if (old->type == XCB_ATOM_STRING && old->format == 8)
        titles.emplace_back(Latin1ToUtf8(text(old.get())));
      else if (old->type != XCB_NONE && old->format == 8)
        titles.emplace_back(SanitizeUtf8(text(old.get())));
      else
        titles.emplace_back(std::string());
    }
    return titles;
  }

  // The topmost match; with all, every match is collected there too.
  template <typename Match>
  std::optional<DesktopWindow> Find(const Match& match, std::vector<DesktopWindow>* all = nullptr) {
    std::vector<xcb_window_t> top = ChildrenTopmostFirst(xcb_query_tree(conn_, root_));
    std::vector<std::optional<std::string>> titles = ReadTitles(top);
    // Under a reparenting window manager the top-level window is the
    // manager's untitled frame and the program's window is inside it.
    std::vector<xcb_query_tree_cookie_t> treeCookies(top.size());
    for (size_t i = 0; i < top.size(); ++i)
      if (titles[i] && titles[i]->empty()) treeCookies[i] = xcb_query_tree(conn_, top[i]);
    std::vector<std::vector<xcb_window_t>> inner(top.size());
    for (size_t i = 0; i < top.size(); ++i)
      if (titles[i] && titles[i]->empty()) inner[i] = ChildrenTopmostFirst(treeCookies[i]);
    std::optional<DesktopWindow> first;
    auto found = [&](xcb_window_t w, const std::string& title) {
      if (!first) first = DesktopWindow{w, title};
      if (all) all->push_back(DesktopWindow{w, title});
      return !all;  // the search is over
    };
    for (size_t i = 0; i < top.size(); ++i) {
      if (titles[i] && !titles[i]->empty() && match(*titles[i]) && found(top[i], *titles[i]))
        return first;
      if (inner[i].empty()) continue;
      auto innerTitles = ReadTitles(inner[i]);
      for (size_t k = 0; k < inner[i].size(); ++k)
        if (innerTitles[k] && !innerTitles[k]->empty() && match(*innerTitles[k]) &&
            found(inner[i][k], *innerTitles[k]))
          return first;
    }
    return first;
  }

  xcb_connection_t* conn_;
  xcb_window_t root_ = 0;
  xcb_window_t hidden_ = 0;
  WireAtoms atoms_;
  uint32_t netWmName_ = 0, utf8String_ = 0, wmProtocols_ = 0, wmDeleteWindow_ = 0;
  uint32_t wmChangeState_ = 0;
  uint32_t netActiveWindow_ = 0, netWmPid_ = 0;
  std::atomic<uint32_t> sequence_{1};

  std::mutex waitMutex_;
  std::condition_variable answered_;
  // True while one thread is reading the connection without the lock; like pending_, it is read
  // and changed only under waitMutex_.
  bool reading_ = false;
  std::map<uint32_t, std::optional<WireReply>> pending_;

  std::mutex slotMutex_;
  // Parallel to slotAtoms_: the same index is the same property name. Entries are added but not
  // removed, so an index held by a PropertySlot stays valid.
  std::vector<bool> slotBusy_;
  std::vector<uint32_t> slotAtoms_;
};

// The connection is borrowed, and this class neither reads events from it nor closes it, so it
// must outlive the receiver. Handlers run inside HandleEvent, and the sender waits until they
// return.
class X11MessageReceiver : public DesktopMessageReceiver {
 public:
  X11MessageReceiver(xcb_connection_t* c, NativeWindow window, const WireAtoms& atoms,
                     MessageHandler onMessage, CopyDataHandler onCopyData)
      : conn_(c),
        window_(window),
        atoms_(atoms),
        onMessage_(std::move(onMessage)),
        onCopyData_(std::move(onCopyData)) {}

  bool HandleEvent(const void* event) override {
    Decoded d = Decode(atoms_, event, 32);
    // False leaves the event to the caller. Malformed messages and stray replies addressed to our
    // window still return true, after a log line.
    if (d.kind == Decoded::kNotOurs || d.target != window_) return false;
    switch (d.kind) {
      case Decoded::kMalformed:
        Log::Get().Print(1, "Window 0x%x: message ignored: %s\n", window_, d.problem.c_str());
        break;
      case Decoded::kReply:
        Log::Get().Print(1, "Window 0x%x: unexpected reply %u ignored\n", window_,
                         d.reply.sequence);
        break;
      case Decoded::kMessage:
        OnMessage(d.message);
        break;
      case Decoded::kCopyData:
        OnBlock(d.copyData);
        break;
      default:
        break;
    }
    return true;
  }

  NativeWindow window() const override { return window_; }

 private:
  void OnMessage(const WireMessage& m) {
    uint32_t result = 0;
    bool handled = false;
    // Without a handler, or when it throws a std::exception, handled stays false and the result 0.
    // The answer is sent all the same, so a waiting sender does not have to sit out its timeout.
    if (onMessage_) {
      try {
        result = onMessage_(IncomingMessage{m.message, m.wParam, m.lParam});
        handled = true;
      } catch (const std::exception& e) {
        Log::Get().Print(0, "Window 0x%x: handler of message %u failed: %s\n", window_, m.message,
                         e.what());
      }
    }
    if (m.replyTo) Answer(m.replyTo, m.sequence, result, handled);
  }

  void OnBlock(const WireCopyData& c) {
    // Header plus block, rounded up to whole 32-bit words: a block of 10 bytes needs 14, and (4 +
    // 10 + 3) / 4 gives 4 words, or 16 bytes. The size is widened before the addition so that a
    // huge announced size does not wrap in 32 bits.
    const uint32_t words = uint32_t((kBlockHeader + size_t(c.size) + 3) / 4);
    auto cookie =
        xcb_get_property(conn_, 0, c.holder, c.property, XCB_GET_PROPERTY_TYPE_ANY, 0, words);
    xcb_generic_error_t* error = nullptr;
    XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(conn_, cookie, &error));
    std::free(error);
    // No answer here, unlike the refusal below: the holder is also the window the answer would go
    // to.
    if (!reply) {
      Log::Get().Print(1, "Window 0x%x: block %u ignored: holder window 0x%x is gone\n", window_,
                       c.id, c.holder);
      return;
    }
    PropertyRead read;
    read.type = reply->type;
    read.format = reply->format;
    read.bytesAfter = reply->bytes_after;
    read.value = static_cast<const uint8_t*>(xcb_get_property_value(reply.get()));
    read.length = size_t(std::max(0, xcb_get_property_value_length(reply.get())));
    std::string problem;
    auto block = ParseBlockProperty(atoms_, c, read, &problem);
    if (!block) {
      Log::Get().Print(1, "Window 0x%x: block %u refused: %s\n", window_, c.id, problem.c_str());
      // Refusing at once ends the sender's wait and lets it delete the property.
      Answer(c.holder, c.sequence, 0, false);
      return;
    }
    uint32_t result = 0;
    bool handled = false;
    if (onCopyData_) {
      try {
        result = onCopyData_(*block);
        handled = true;
      } catch (const std::exception& e) {
        Log::Get().Print(0, "Window 0x%x: handler of block %u failed: %s\n", window_, c.id,
                         e.what());
      }
    }
    // Sent after the handler has returned, so the sender's wait covers the handling too. The block
    // handed to the handler is separate from the property, which the sender deletes once it has
    // this answer.
    Answer(c.holder, c.sequence, result, handled);
  }

  void Answer(NativeWindow to, uint32_t sequence, uint32_t result, bool accepted) {
    WireReply r{to, sequence, result, accepted, window_};
    // A sender that gave up waiting but still has its window receives this answer and drops it; a
    // failure is only logged.
    if (!SendClientMessage(conn_, Encode(atoms_, r)))
      Log::Get().Print(1, "Window 0x%x: answer %u not delivered: window 0x%x is gone\n", window_,
                       sequence, to);
  }

  xcb_connection_t* conn_;
  NativeWindow window_;
  WireAtoms atoms_;
  MessageHandler onMessage_;
  CopyDataHandler onCopyData_;
};

}  // namespace

std::unique_ptr<DesktopWindows> MakeX11DesktopWindows(const char* display) {
  return X11DesktopWindows::Open(display);
}

std::unique_ptr<DesktopMessageReceiver> MakeX11MessageReceiver(
    void* connection, NativeWindow window, DesktopMessageReceiver::MessageHandler onMessage,
    DesktopMessageReceiver::CopyDataHandler onCopyData) {
  auto* c = static_cast<xcb_connection_t*>(connection);
  // Checked before the atoms are requested, since that needs a working connection. On every null
  // return the connection is left open for the caller.
  if (!c || xcb_connection_has_error(c) || !window) return nullptr;
  auto atoms = InternAtoms(c, {kMessageAtomName, kReplyAtomName, kCopyDataAtomName});
  if (std::count(atoms.begin(), atoms.end(), 0u) != 0) return nullptr;
  return std::make_unique<X11MessageReceiver>(c, window, WireAtoms{atoms[0], atoms[1], atoms[2]},
                                              std::move(onMessage), std::move(onCopyData));
}

}  // namespace zarvik::platform
