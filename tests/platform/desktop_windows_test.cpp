// Other programs' windows: the wire of messages and blocks on its own, then
// the X11 implementation between separate connections on an X server of the
// test's own (Xvfb), with consolesim and zarvik-msg as the other programs.
#include "zarvik/platform/desktop_windows.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "zarvik/common/byte_order.h"
#include "zarvik/platform/desktop_wire.h"
#include "zarvik/testing/child_program.h"
#include "zarvik/testing/ready_program.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/testing/xvfb.h"

namespace zarvik::platform {
namespace {

using namespace desktop_wire;
using namespace std::chrono_literals;

// Invented atoms with distinct values, so the wire tests need no X server; 0x1A3, one past the
// last of them, serves further down as an atom that is none of ours.
const WireAtoms kAtoms{0x1A0, 0x1A1, 0x1A2};

TEST(DesktopWire, EachKindPutsItsFiveWordsInOrderAndDecodesBack) {
  // The first member becomes the event's window and the other five its data words, which is why
  // 0x200001 is absent from the list compared below.
  WireMessage m{0x200001, 1128, 77, 0x300002, 0x400003, 9};
  auto e = Encode(kAtoms, m);
  EXPECT_EQ(e.response_type, XCB_CLIENT_MESSAGE);
  EXPECT_EQ(e.format, 32);
  EXPECT_EQ(e.window, 0x200001u);
  EXPECT_EQ(e.type, kAtoms.message);
  EXPECT_EQ(std::vector<uint32_t>(e.data.data32, e.data.data32 + 5),
            (std::vector<uint32_t>{1128, 77, 0x300002, 0x400003, 9}));
  // As the server delivers it: marked as sent by another client.
  e.response_type |= 0x80;
  // Decode has to ignore the 0x80 bit: an event that came through SendEvent carries it, and
  // comparing the whole byte would reject every real message.
  Decoded d = Decode(kAtoms, &e, sizeof e);
  ASSERT_EQ(d.kind, Decoded::kMessage);
  EXPECT_EQ(d.message, m);

  // A reply is addressed to the window that waits for it. Its words are the sequence, the result,
  // the accepted flag as 0 or 1 and the answering window; the fifth word is unused and stays zero.
  WireReply r{0x400003, 9, 0xFFFFFFFF, true, 0x200001};
  e = Encode(kAtoms, r);
  EXPECT_EQ(e.type, kAtoms.reply);
  EXPECT_EQ(std::vector<uint32_t>(e.data.data32, e.data.data32 + 5),
            (std::vector<uint32_t>{9, 0xFFFFFFFF, 1, 0x200001, 0}));
  d = Decode(kAtoms, &e, sizeof e);
  ASSERT_EQ(d.kind, Decoded::kReply);
  EXPECT_EQ(d.reply, r);

  // The event only announces the block: 4 + 2 * 43 = 90 bytes that lie in property 0x1B0 of window
  // 0x400003. The bytes themselves never travel in the event.
  WireCopyData c{0x200001, 1129, 4 + 2 * 43, 0x1B0, 0x400003, 10};
  e = Encode(kAtoms, c);
  EXPECT_EQ(e.type, kAtoms.copyData);
  EXPECT_EQ(std::vector<uint32_t>(e.data.data32, e.data.data32 + 5),
            (std::vector<uint32_t>{1129, 4 + 2 * 43, 0x1B0, 0x400003, 10}));
  d = Decode(kAtoms, &e, sizeof e);
  ASSERT_EQ(d.kind, Decoded::kCopyData);
  EXPECT_EQ(d.copyData, c);
}

TEST(DesktopWire, EventsThatAreNotOursOrAreMalformedAreTold) {
  struct Case {
    const char* what;
    // Turns a valid announcement into the case's event; size is the length that Decode is told,
    // not a change to the event itself.
    std::function<void(xcb_client_message_event_t&)> change;
    size_t size;
    Decoded::Kind expected;
  };
  // kNotOurs is for events that a caller passes by, kMalformed for those that bear one of our
  // atoms but break its rules. The limit is inclusive: kMaxCopyData bytes still decode, one more
  // does not.
  const Case cases[] = {
      {"another atom", [](auto& e) { e.type = 0x1A3; }, 32, Decoded::kNotOurs},
      {"not a client message", [](auto& e) { e.response_type = XCB_PROPERTY_NOTIFY; }, 32,
       Decoded::kNotOurs},
      {"cut short", [](auto&) {}, 31, Decoded::kNotOurs},
      {"format 8", [](auto& e) { e.format = 8; }, 32, Decoded::kMalformed},
      {"format 16", [](auto& e) { e.format = 16; }, 32, Decoded::kMalformed},
      {"block over the limit",
       [](auto& e) { e.data.data32[1] = uint32_t(DesktopWindows::kMaxCopyData + 1); }, 32,
       Decoded::kMalformed},
      {"block without property", [](auto& e) { e.data.data32[2] = 0; }, 32, Decoded::kMalformed},
      {"block without holder", [](auto& e) { e.data.data32[3] = 0; }, 32, Decoded::kMalformed},
      {"block at the limit",
       [](auto& e) { e.data.data32[1] = uint32_t(DesktopWindows::kMaxCopyData); }, 32,
       Decoded::kCopyData},
      {"reply with status 2",
       [](auto& e) {
         // The base event is an announcement, so it is first turned into a reply. Its third word
         // is then the accepted flag, where 2 is neither yes nor no.
         e.type = kAtoms.reply;
         e.data.data32[2] = 2;
       },
       32, Decoded::kMalformed},
  };
  for (const auto& c : cases) {
    // Encoded afresh for each case, so that one case's change cannot leak into the next.
    auto e = Encode(kAtoms, WireCopyData{0x200001, 1039, 5, 0x1B0, 0x400003, 1});
    c.change(e);
    Decoded d = Decode(kAtoms, &e, c.size);
    EXPECT_EQ(d.kind, c.expected) << c.what;
    if (d.kind == Decoded::kMalformed) {
      EXPECT_FALSE(d.problem.empty()) << c.what;
    }
  }
  // Atoms not yet known (0) match nothing, not an event of type 0.
  auto e = Encode(WireAtoms{}, WireMessage{1, 2, 3, 4, 5, 6});
  // With unknown atoms the event's type 0 equals the message atom 0, so a plain comparison would
  // take it for a message.
  EXPECT_EQ(Decode(WireAtoms{}, &e, sizeof e).kind, Decoded::kNotOurs);
}

TEST(DesktopWire, ABlockIsTakenOnlyWhenThePropertyHoldsExactlyTheAnnouncedBytes) {
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The property is a 4-byte little-endian sender window followed by the data, so 10 bytes of data
  // make 14.
  const std::vector<uint8_t> value = BuildBlockProperty(0xABCDEF, data);
  ASSERT_EQ(value.size(), 14u);
  EXPECT_EQ(LoadLE32(value.data()), 0xABCDEFu);

  const WireCopyData announced{0x200001, 1131, 10, 0x1B0, 0x400003, 1};
  // The members are type, format, bytes left unread on the server, and the value with its length.
  // The value is only pointed to, so the vector must outlive it.
  PropertyRead good{kAtoms.copyData, 8, 0, value.data(), value.size()};
  std::string problem;
  auto block = ParseBlockProperty(kAtoms, announced, good, &problem);
  ASSERT_TRUE(block) << problem;
  EXPECT_EQ(block->id, 1131u);
  EXPECT_EQ(block->from, 0xABCDEFu);
  EXPECT_EQ(block->data, data);

  struct Case {
    const char* what;
    WireCopyData announced;
    PropertyRead read;
  };
  // The property holds 14 - 4 = 10 bytes of data. Both 11 and 9 must be refused, so the check is
  // for equality and not just for enough bytes.
  WireCopyData longer = announced, shorter = announced, huge = announced;
  longer.size = 11;
  shorter.size = 9;
  huge.size = uint32_t(DesktopWindows::kMaxCopyData + 1);
  // The last case announces 0 bytes but has only 3 of the header's 4. Subtracting the header
  // before checking the length would wrap around, so the length has to be checked first.
  const Case cases[] = {
      {"announced longer than the property", longer, good},
      {"announced shorter than the property", shorter, good},
      {"announced over the limit", huge, good},
      {"more bytes after", announced, {kAtoms.copyData, 8, 4, value.data(), value.size()}},
      {"no property", announced, {0, 0, 0, nullptr, 0}},
      {"type STRING", announced, {XCB_ATOM_STRING, 8, 0, value.data(), value.size()}},
      {"format 32", announced, {kAtoms.copyData, 32, 0, value.data(), value.size()}},
      {"shorter than the header",
       WireCopyData{0x200001, 1, 0, 1, 1, 1},
       {kAtoms.copyData, 8, 0, value.data(), 3}},
  };
  for (const auto& c : cases) {
    // Cleared each time, or the text of an earlier refusal would satisfy the check that this one
    // gives a reason.
    problem.clear();
    EXPECT_FALSE(ParseBlockProperty(kAtoms, c.announced, c.read, &problem)) << c.what;
    EXPECT_FALSE(problem.empty()) << c.what;
  }
}

TEST(DesktopWire, TitlesOfAnyBytesBecomeValidUtf8) {
  struct Case {
    std::string in, out;
  };
  // U+FFFD in UTF-8. Each byte that cannot be part of a valid sequence becomes one of these, so a
  // three-byte surrogate gives three and not one.
  const std::string bad = "\xEF\xBF\xBD";
  // The literal with \xFF is split because a hex escape takes every hex digit that follows, and
  // the b would become part of it.
  const Case cases[] = {
      {"Zarvik Helpora (ID : abc)", "Zarvik Helpora (ID : abc)"},
      {"\xEC\x8B\xAC\xEC\x82\xAC", "\xEC\x8B\xAC\xEC\x82\xAC"},  // 심사
      {"a\xFF"
       "b",
       "a" + bad + "b"},
      {"\xC0\xAF", bad + bad},                      // overlong '/'
      {"\xED\xA0\x80", bad + bad + bad},            // a lone surrogate
      {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // past U+10FFFF
      {"\xE4\xB8", bad + bad},                      // cut short
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},     // four bytes
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeUtf8(c.in), c.out) << c.in;
  // Latin-1 bytes are the code points themselves: E9 is U+00E9, in UTF-8 C3 A9. The way back fails
  // for anything above U+00FF, such as the U+C2EC in the last check.
  EXPECT_EQ(Latin1ToUtf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(Utf8ToLatin1("caf\xC3\xA9"), std::optional<std::string>("caf\xE9"));
  EXPECT_EQ(Utf8ToLatin1("\xEC\x8B\xAC"), std::nullopt);
}

TEST(DesktopWindowsService, WithoutADisplayFindsNothingAndTestsCanPutTheirOwn) {
  // The service is made once per process, on first use: here, with no
  // display to be had.
  testing::ScopedEnv display("DISPLAY", ":65000");
  EXPECT_EQ(MakeX11DesktopWindows(nullptr), nullptr);
  // Kept as a reference so that the last check can tell that withdrawing the fake brings back this
  // very object, not a new one.
  DesktopWindows& service = DesktopWindowsService();
  EXPECT_NE(dynamic_cast<NoDesktopWindows*>(&service), nullptr);
  EXPECT_FALSE(service.FindByTitle("Zarvik Helpora (ID : "));
  EXPECT_FALSE(service.Post(1, 1128, 0, 0));

  NoDesktopWindows fake;
  // The service keeps using the object passed in, and this one lives on the test's stack, so it
  // has to be withdrawn with nullptr before the test ends.
  SetDesktopWindowsService(&fake);
  EXPECT_EQ(&DesktopWindowsService(), &fake);
  SetDesktopWindowsService(nullptr);
  EXPECT_EQ(&DesktopWindowsService(), &service);
}

// ---------------------------------------------------------------------------
// An X server of the test program's own.

class XServer {
 public:
  // The server starts at the first call and is shared by all tests of the process, ending with it.
  // An empty problem means it is usable; otherwise the text becomes the reason for skipping.
  static XServer& Get() {
    static XServer server;
    return server;
  }
  bool ok() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }
  const std::string& display() const { return xvfb_.display(); }

 private:
  // problem_ is copied from xvfb_, which works only because xvfb_ is declared first: members are
  // initialised in order of declaration, not in the order written here.
  XServer() : xvfb_("640x480x24"), problem_(xvfb_.problem()) {
    if (!problem_.empty()) return;
    // The programs the tests start find the server here.
    ::setenv("DISPLAY", display().c_str(), 1);
    // xcb_connect returns an object even when it fails, so the error has to be asked for, and the
    // object is released by xcb_disconnect in either case.
    xcb_connection_t* probe = xcb_connect(display().c_str(), nullptr);
    if (xcb_connection_has_error(probe)) problem_ = "cannot connect to Xvfb on " + display();
    xcb_disconnect(probe);
  }
  testing::Xvfb xvfb_;
  std::string problem_;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave only the helper and the caller would go on.
#define REQUIRE_X()                                                     \
  do {                                                                  \
    if (!XServer::Get().ok()) GTEST_SKIP() << XServer::Get().problem(); \
  } while (0)

// A plain X client of the test: makes windows and reads its own events only
// when asked, so it can also play a program that never answers.
class Client {
 public:
  Client() : c_(xcb_connect(XServer::Get().display().c_str(), nullptr)) {
    // screen_ points into the setup data owned by the connection, so it is valid only until
    // xcb_disconnect.
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  ~Client() { xcb_disconnect(c_); }
  xcb_connection_t* connection() const { return c_; }

  // A parent of 0 stands for the root window. The window is never mapped, and the server destroys
  // it when this client disconnects, so tests do not clean up after themselves.
  xcb_window_t MakeWindow(xcb_window_t parent = 0) {
    xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, parent ? parent : screen_->root, 0, 0, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    // Other connections use the window at once: it must exist on the server.
    Sync();
    return w;
  }
  // A window id that nobody has: made and destroyed again.
  xcb_window_t GoneWindow() {
    xcb_window_t w = MakeWindow();
    xcb_destroy_window(c_, w);
    Sync();
    return w;
  }
  // The protocol counts the length in units of the format, not in bytes: 12 bytes are 12 units in
  // format 8 but 3 in format 32. The byte count should be a multiple of the unit.
  void SetProperty(xcb_window_t w, uint32_t property, uint32_t type, uint8_t format,
                   const std::string& bytes) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, property, type, format,
                        uint32_t(bytes.size() * 8 / format), bytes.data());
    Sync();
  }
  // type and value of a property; type 0 when it is absent.
  std::pair<uint32_t, std::string> Property(xcb_window_t w, uint32_t property) {
    // The length asked for is in 4-byte units, so up to 4 MiB come back in one read. A window that
    // is gone gives no reply and so looks the same as an absent property.
    auto cookie = xcb_get_property(c_, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20);
    xcb_get_property_reply_t* r = xcb_get_property_reply(c_, cookie, nullptr);
    if (!r) return {0, ""};
    std::pair<uint32_t, std::string> out{
        r->type, std::string(static_cast<const char*>(xcb_get_property_value(r)),
                             size_t(xcb_get_property_value_length(r)))};
    std::free(r);
    return out;
  }
  // Creates the atom if nobody has yet. A failed request gives 0, which is no atom.
  uint32_t Atom(const std::string& name) {
    auto cookie = xcb_intern_atom(c_, 0, uint16_t(name.size()), name.data());
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c_, cookie, nullptr);
    uint32_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  }
  // Atoms belong to the server, not to a connection, so the same names give this client the
  // numbers that the implementation uses.
  WireAtoms Atoms() {
    return {Atom(kMessageAtomName), Atom(kReplyAtomName), Atom(kCopyDataAtomName)};
  }
  void Send(const xcb_client_message_event_t& e) {
    char bytes[32];
    std::memcpy(bytes, &e, 32);
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever that client has selected. The request always carries 32 bytes, hence the
    // buffer of that size.
    xcb_send_event(c_, 0, e.window, XCB_EVENT_MASK_NO_EVENT, bytes);
    xcb_flush(c_);
  }
  // The next event of ours that arrives within the time, decoded.
  std::optional<Decoded> NextOurs(std::chrono::milliseconds timeout) {
    const WireAtoms atoms = Atoms();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The library's queue is emptied before waiting on the socket: the round trips in Atoms()
      // may already have read events into it, and poll() would not report those.
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        Decoded d = Decode(atoms, e, 32);
        std::free(e);
        if (d.kind != Decoded::kNotOurs) return d;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Tested after the queue has been looked through, so events that are already here are found
      // even when no time is left.
      if (left <= 0ms) return std::nullopt;
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&p, 1, int(left.count()));
    }
  }
  // A round trip: the server handles one client's requests in order, so this reply proves that all
  // earlier ones have been carried out.
  void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
};

// A window of ours that takes messages and blocks as a program's window does:
// a thread reads its connection and hands every event to the receiver.
class ReceivingWindow {
 public:
  explicit ReceivingWindow(std::function<uint32_t(const IncomingMessage&)> onMessage =
                               [](const IncomingMessage&) { return 0u; })
      : window_(client_.MakeWindow()) {
    // The receiver uses client_'s connection and the callbacks use this object, so it must stay in
    // place while the thread runs.
    receiver_ = MakeX11MessageReceiver(
        client_.connection(), window_,
        [this, onMessage](const IncomingMessage& m) {
          // Recorded before the result is returned, so once a sender has its answer the message is
          // already in the list and may be counted without waiting.
          Record(messages_, m);
          return onMessage(m);
        },
        [this](const IncomingCopyData& b) {
          Record(blocks_, b);
          // The size is the result that goes back to the sender, so a test can tell from the reply
          // that the handler saw the whole block.
          return uint32_t(b.data.size());
        });
    // Started last, when receiver_ and everything else the thread touches has been set.
    thread_ = std::thread([this] { Pump(); });
  }
  // The thread must be joined before any member goes, since it reads the connection and fills the
  // lists. It notices stop_ within about 20 ms.
  ~ReceivingWindow() {
    stop_ = true;
    thread_.join();
  }
  NativeWindow id() const { return window_; }
  bool ok() const { return receiver_ != nullptr; }

  std::vector<IncomingMessage> messages() { return Copy(messages_); }
  std::vector<IncomingCopyData> blocks() { return Copy(blocks_); }
  // True as soon as at least n have arrived in all, false after 10 seconds. The count is from the
  // start, so a second wait must ask for a higher number.
  bool WaitMessages(size_t n) {
    return WaitFor([&] { return messages_.size() >= n; });
  }
  bool WaitBlocks(size_t n) {
    return WaitFor([&] { return blocks_.size() >= n; });
  }

 private:
  // Runs on thread_ and is the only reader of this connection's events. The short wait bounds how
  // long stop_ goes unnoticed; the queue is emptied each round whether or not poll() saw anything.
  void Pump() {
    while (!stop_) {
      pollfd p{xcb_get_file_descriptor(client_.connection()), POLLIN, 0};
      ::poll(&p, 1, 20);
      while (xcb_generic_event_t* e = xcb_poll_for_event(client_.connection())) {
        if (receiver_) receiver_->HandleEvent(e);
        std::free(e);
      }
    }
  }
  template <typename T>
  void Record(std::vector<T>& list, const T& item) {
    std::lock_guard<std::mutex> lock(mutex_);
    list.push_back(item);
    changed_.notify_all();
  }
  // Returns a copy made under the lock, so callers can look through it while more arrives.
  template <typename T>
  std::vector<T> Copy(const std::vector<T>& list) {
    std::lock_guard<std::mutex> lock(mutex_);
    return list;
  }
  // done runs with mutex_ held, so it must read the lists directly; calling messages() or blocks()
  // from it would lock the same mutex twice.
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, done);
  }

  // The order of declaration matters: window_ is made through client_ in the initialiser list.
  Client client_;
  xcb_window_t window_;
  std::unique_ptr<DesktopMessageReceiver> receiver_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<IncomingMessage> messages_;
  std::vector<IncomingCopyData> blocks_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class DesktopWindowsX : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves only this function; a derived SetUp goes on after calling it and has to
    // ask IsSkipped() itself.
    REQUIRE_X();
    // The windows under test belong to client_, another connection, so the implementation meets
    // them as it would another program's.
    windows_ = MakeX11DesktopWindows(XServer::Get().display().c_str());
    ASSERT_TRUE(windows_);
    ASSERT_EQ(xcb_connection_has_error(client_.connection()), 0);
  }
  std::unique_ptr<DesktopWindows> windows_;
  Client client_;
};

TEST_F(DesktopWindowsX, FindsTheTopmostWindowByTitleOrPrefixAlsoInsideAFrame) {
  const std::string korean = "Zarvik Helpora (ID : \xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99)";
  xcb_window_t console = client_.MakeWindow();
  ASSERT_TRUE(windows_->SetTitle(console, korean));
  xcb_window_t other = client_.MakeWindow();  // made later, so above the console
  ASSERT_TRUE(windows_->SetTitle(other, "Other Helpora (ID : x)"));

  // Both titles contain this text, so the order of stacking decides. The prefix search further
  // down passes over the higher window, whose title begins with "Other".
  auto found = windows_->FindByTitle("Helpora (ID : ");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, other);
  found = windows_->FindByTitlePrefix("Zarvik Helpora (ID : ");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, console);
  EXPECT_EQ(found->title, korean);
  // Contained in both titles but at the start of neither.
  EXPECT_FALSE(windows_->FindByTitlePrefix("Helpora"));
  EXPECT_FALSE(windows_->FindByTitle("no such window"));

  // A window manager's untitled frame, topmost, with the program's window in it.
  xcb_window_t frame = client_.MakeWindow();
  xcb_window_t framed = client_.MakeWindow(frame);
  ASSERT_TRUE(windows_->SetTitle(framed, "Zarvik Helpora (ID : framed)"));
  // The frame has no title, so a search of the root's own children would miss the framed window
  // and return a lower one.
  found = windows_->FindByTitle("Helpora (ID : ");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, framed);
}

// Several programs' windows may carry one title: all of them, topmost
// first, each with the process it says made it.
TEST_F(DesktopWindowsX, WindowsTitledGivesEveryExactMatchWithItsProcess) {
  const uint32_t pidAtom = client_.Atom("_NET_WM_PID");
  auto pid = [](uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); };
  xcb_window_t first = client_.MakeWindow();
  ASSERT_TRUE(windows_->SetTitle(first, "zRecording"));
  client_.SetProperty(first, pidAtom, XCB_ATOM_CARDINAL, 32, pid(4242));
  xcb_window_t longer = client_.MakeWindow();
  ASSERT_TRUE(windows_->SetTitle(longer, "zRecording (old)"));
  xcb_window_t frame = client_.MakeWindow();
  xcb_window_t framed = client_.MakeWindow(frame);
  ASSERT_TRUE(windows_->SetTitle(framed, "zRecording"));  // says no process
  xcb_window_t top = client_.MakeWindow();
  ASSERT_TRUE(windows_->SetTitle(top, "zRecording"));
  client_.SetProperty(top, pidAtom, XCB_ATOM_CARDINAL, 32, pid(77));

  const auto all = windows_->WindowsTitled("zRecording");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, top);
  EXPECT_EQ(all[0].process, 77u);
  EXPECT_EQ(all[1].id, framed);
  EXPECT_EQ(all[1].process, 0u);
  EXPECT_EQ(all[2].id, first);
  EXPECT_EQ(all[2].process, 4242u);
  EXPECT_TRUE(windows_->WindowsTitled("zRec").empty());
}

// Minimising asks the window manager (ICCCM WM_CHANGE_STATE to the root);
// the test plays the window manager.
TEST_F(DesktopWindowsX, MinimiseAsksTheWindowManagerToIconify) {
  Client wm;
  xcb_connection_t* c = wm.connection();
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // The server grants substructure redirection on the root to one client at a time. Getting it
  // makes this client the window manager; being refused means that another client already is.
  const uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT};
  xcb_generic_error_t* refused =
      xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, mask));
  const bool managedElsewhere = refused != nullptr;
  std::free(refused);
  ASSERT_FALSE(managedElsewhere) << "another client manages the display";
  xcb_window_t console = client_.MakeWindow();
  ASSERT_TRUE(windows_->Minimize(console));
  const uint32_t changeState = wm.Atom("WM_CHANGE_STATE");
  bool asked = false;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!asked && std::chrono::steady_clock::now() < deadline) {
    xcb_generic_event_t* e = xcb_poll_for_event(c);
    // Waits in steps of at most 100 ms, so the deadline is looked at again even if nothing
    // arrives.
    if (!e) {
      pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
      auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
      // The event goes to the root but names the window to minimise in its window field. In ICCCM
      // the value 3 is IconicState.
      asked = m->type == changeState && m->window == console && m->data.data32[0] == 3;
    }
    std::free(e);
  }
  EXPECT_TRUE(asked);
  EXPECT_FALSE(windows_->Minimize(0));
}

// Bringing a window to the foreground raises it above the others, so the
// search (topmost first) finds it first; a window that is gone is not.
TEST_F(DesktopWindowsX, ActivateRaisesTheWindowAboveTheOthers) {
  xcb_window_t first = client_.MakeWindow();
  ASSERT_TRUE(windows_->SetTitle(first, "Raise test (first)"));
  xcb_window_t later = client_.MakeWindow();
  ASSERT_TRUE(windows_->SetTitle(later, "Raise test (later)"));
  // Checks the starting order, without which the result after Activate would prove nothing.
  ASSERT_EQ(windows_->FindByTitle("Raise test")->id, later);
  ASSERT_TRUE(windows_->Activate(first));
  EXPECT_EQ(windows_->FindByTitle("Raise test")->id, first);
  EXPECT_FALSE(windows_->Activate(client_.GoneWindow()));
  EXPECT_FALSE(windows_->Activate(0));
}

TEST_F(DesktopWindowsX, TitlesAreSetInBothPropertiesAndReadBackAsUtf8) {
  xcb_window_t w = client_.MakeWindow();
  const uint32_t netWmName = client_.Atom("_NET_WM_NAME");
  const uint32_t utf8 = client_.Atom("UTF8_STRING");

  ASSERT_TRUE(windows_->SetTitle(w, "caf\xC3\xA9"));
  // _NET_WM_NAME gets UTF-8. WM_NAME is written as Latin-1 STRING when the whole title fits, as
  // this one does, and otherwise as UTF8_STRING, as with the Korean title next.
  EXPECT_EQ(client_.Property(w, netWmName), std::make_pair(utf8, std::string("caf\xC3\xA9")));
  EXPECT_EQ(client_.Property(w, XCB_ATOM_WM_NAME),
            std::make_pair(uint32_t(XCB_ATOM_STRING), std::string("caf\xE9")));
  ASSERT_TRUE(windows_->SetTitle(w, "\xEC\x8B\xAC"));
  EXPECT_EQ(client_.Property(w, XCB_ATOM_WM_NAME),
            std::make_pair(utf8, std::string("\xEC\x8B\xAC")));
  EXPECT_EQ(windows_->Title(w), "\xEC\x8B\xAC");

  // Titles other programs set: only WM_NAME in ISO 8859-1; broken UTF-8.
  xcb_window_t legacy = client_.MakeWindow();
  client_.SetProperty(legacy, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, "caf\xE9");
  // Without _NET_WM_NAME the title comes from WM_NAME, converted according to its type.
  EXPECT_EQ(windows_->Title(legacy), "caf\xC3\xA9");
  xcb_window_t broken = client_.MakeWindow();
  client_.SetProperty(broken, netWmName, utf8, 8, "bad\xFF\xC3");
  // FF is never valid and C3 lacks its second byte, so each becomes one U+FFFD.
  EXPECT_EQ(windows_->Title(broken), "bad\xEF\xBF\xBD\xEF\xBF\xBD");
  // A window without a title gives an empty string, a window that does not exist gives no value;
  // callers can tell the two apart.
  EXPECT_EQ(windows_->Title(client_.MakeWindow()), "");

  xcb_window_t gone = client_.GoneWindow();
  EXPECT_EQ(windows_->Title(gone), std::nullopt);
  EXPECT_FALSE(windows_->SetTitle(gone, "x"));
  EXPECT_FALSE(windows_->PostClose(gone));
}

TEST_F(DesktopWindowsX, PostedAndSentMessagesArriveAndSendReturnsTheResult) {
  ReceivingWindow target([](const IncomingMessage& m) { return m.wParam * 3 + m.lParam; });
  ASSERT_TRUE(target.ok());
  EXPECT_TRUE(windows_->Post(target.id(), 1148, 1, 2));
  // The handler returns 7 * 3 + 100 = 121. Post does not wait for an answer, yet its message comes
  // first in the list because both were sent in this order.
  EXPECT_EQ(windows_->Send(target.id(), 1125, 7, 100), 121u);
  ASSERT_TRUE(target.WaitMessages(2));
  auto got = target.messages();
  EXPECT_EQ(got[0].message, 1148u);
  EXPECT_EQ(got[0].wParam, 1u);
  EXPECT_EQ(got[0].lParam, 2u);
  EXPECT_EQ(got[1].message, 1125u);

  xcb_window_t gone = client_.GoneWindow();
  EXPECT_FALSE(windows_->Post(gone, 1, 2, 3));
  EXPECT_EQ(windows_->Send(gone, 1, 2, 3, 2s), std::nullopt);
  EXPECT_FALSE(windows_->Post(0, 1, 2, 3));
}

TEST_F(DesktopWindowsX, SendsFromSeveralThreadsAtOnceEachGetTheirOwnResult) {
  ReceivingWindow target([](const IncomingMessage& m) { return m.wParam * 3 + m.lParam; });
  ASSERT_TRUE(target.ok());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < 25; ++i) {
        // Each call has its own expected result, 3001 * t + 3 * i, so an answer handed to the
        // wrong thread is noticed. The highest is 3024 * 3 + 3 = 9075.
        uint32_t w = t * 1000 + i;
        // A timeout gives no value, which also differs from the expected number and is counted as
        // wrong.
        if (windows_->Send(target.id(), 2000, w, t) != w * 3 + t) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(target.messages().size(), 100u);
}

TEST_F(DesktopWindowsX, AWindowThatNeverAnswersCostsTheTimeoutAndTheBlockIsRemoved) {
  // Reads no events until the calls have given up, so both run into their timeouts.
  Client silent;
  xcb_window_t w = silent.MakeWindow();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(windows_->Send(w, 1128, 1, 2, 300ms), std::nullopt);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 300ms);
  // Deliberately loose: it tells the 300 ms given from a much longer wait without failing on a
  // slow machine.
  EXPECT_LT(took, 5s);
  EXPECT_FALSE(windows_->SendCopyData(w, 5, 1130, std::vector<uint8_t>(68, 1), 300ms));

  // What the silent program would have found, had it looked: the message, then
  // the block's announcement, whose property is gone by now.
  auto message = silent.NextOurs(2s);
  ASSERT_TRUE(message);
  ASSERT_EQ(message->kind, Decoded::kMessage);
  // A message that wants an answer names the window to reply to; 0 would mean that none is
  // expected.
  EXPECT_NE(message->message.replyTo, 0u);
  auto announce = silent.NextOurs(2s);
  ASSERT_TRUE(announce);
  ASSERT_EQ(announce->kind, Decoded::kCopyData);
  EXPECT_EQ(announce->copyData.size, 68u);
  // Type 0 is what Property() gives whether the property was deleted or its holder window is gone;
  // either way nothing is left on the server.
  EXPECT_EQ(silent.Property(announce->copyData.holder, announce->copyData.property).first, 0u);
}

TEST_F(DesktopWindowsX, BlocksArriveWholeAndOversizedOnesAreRefused) {
  ReceivingWindow target;
  ASSERT_TRUE(target.ok());
  std::vector<uint8_t> big(300 * 1024);  // several property pieces
  // The fixed seed gives the same bytes on every run, and their irregular pattern would show
  // pieces lost or joined in the wrong order.
  std::mt19937 random(7);
  for (auto& b : big) b = uint8_t(random());
  EXPECT_TRUE(windows_->SendCopyData(target.id(), 0x1234, 1039, big));
  // An empty block is a valid one. The handler's result for it is 0 and the call still succeeds,
  // so success rests on acceptance and not on the result.
  EXPECT_TRUE(windows_->SendCopyData(target.id(), 0x1234, 1131, {}));
  std::vector<uint8_t> limit(DesktopWindows::kMaxCopyData, 0xA5);
  EXPECT_TRUE(windows_->SendCopyData(target.id(), 0, 7, limit));
  EXPECT_FALSE(windows_->SendCopyData(target.id(), 0x1234, 1039,
                                      std::vector<uint8_t>(DesktopWindows::kMaxCopyData + 1)));
  EXPECT_FALSE(windows_->SendCopyData(client_.GoneWindow(), 0, 1039, {1, 2}, 1s));
  ASSERT_TRUE(target.WaitBlocks(3));
  auto blocks = target.blocks();
  // Exactly three: neither the block one byte over the limit nor the one for a missing window
  // shows up here.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].id, 1039u);
  EXPECT_EQ(blocks[0].from, 0x1234u);
  // Compared inside EXPECT_TRUE, so a mismatch does not print 300 KiB of bytes.
  EXPECT_TRUE(blocks[0].data == big);
  EXPECT_EQ(blocks[1].id, 1131u);
  EXPECT_TRUE(blocks[1].data.empty());
  EXPECT_TRUE(blocks[2].data == limit);
}

TEST_F(DesktopWindowsX, MalformedBlocksFromAnotherProgramAreRefusedAndNeverHandled) {
  ReceivingWindow target;
  ASSERT_TRUE(target.ok());
  Client sender;
  const WireAtoms atoms = sender.Atoms();
  xcb_window_t holder = sender.MakeWindow();
  const uint32_t property = sender.Atom("_ZARVIK_TEST_BLOCK");
  // The sender window 5 in little-endian order. The length is given because the literal contains
  // zero bytes, at which a plain conversion would stop.
  const std::string header("\x05\0\0\0", 4);
  struct Case {
    const char* what;
    uint32_t type;
    uint8_t format;
    std::string value;
    uint32_t announcedSize;
    bool holderGone;
    bool answered;  // a refusal comes back (no answer when nobody can be told)
  };
  // Sizes count the data without the 4-byte header. In the format 32 case 12 bytes are stored and
  // 8 announced, which agrees, so the format alone is wrong. The last two go unanswered: one has
  // no window left to reply to, the other already fails in decoding.
  const Case cases[] = {
      {"property shorter than announced", atoms.copyData, 8, header + "12345678", 10, false, true},
      {"property longer than announced", atoms.copyData, 8, header + "123456789012", 10, false,
       true},
      {"property of another type", XCB_ATOM_STRING, 8, header + "1234567890", 10, false, true},
      {"property of format 32", atoms.copyData, 32, header + "12345678", 8, false, true},
      {"no property at all", 0, 8, "", 10, false, true},
      {"holder window gone", atoms.copyData, 8, header + "1234567890", 10, true, false},
      {"announced over the limit", atoms.copyData, 8, header + "1234567890",
       uint32_t(DesktopWindows::kMaxCopyData + 1), false, false},
  };
  uint32_t sequence = 100;
  for (const auto& c : cases) {
    // Removes what the previous case left, so that the case without a property really finds none.
    xcb_delete_property(sender.connection(), holder, property);
    if (c.type) sender.SetProperty(holder, property, c.type, c.format, c.value);
    NativeWindow from = c.holderGone ? sender.GoneWindow() : holder;
    sender.Send(Encode(
        atoms, WireCopyData{target.id(), 1129, c.announcedSize, property, from, ++sequence}));
    // Waiting for the refusal also keeps the next case from replacing the property while the
    // receiver is still reading it.
    if (c.answered) {
      auto reply = sender.NextOurs(5s);
      ASSERT_TRUE(reply) << c.what;
      ASSERT_EQ(reply->kind, Decoded::kReply) << c.what;
      EXPECT_EQ(reply->reply.sequence, sequence) << c.what;
      EXPECT_FALSE(reply->reply.accepted) << c.what;
    }
  }
  // Events of one client arrive in order: once this message is in, every
  // block above has been dealt with.
  sender.Send(Encode(atoms, WireMessage{target.id(), 99, 0, 0, 0, 1}));
  ASSERT_TRUE(target.WaitMessages(1));
  EXPECT_TRUE(target.blocks().empty());
  // A well-formed block from the same program is still taken.
  sender.SetProperty(holder, property, atoms.copyData, 8, header + "abc");
  sender.Send(Encode(atoms, WireCopyData{target.id(), 1039, 3, property, holder, ++sequence}));
  auto reply = sender.NextOurs(5s);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->reply.accepted);
  // The handler's result, the 3 bytes of "abc" without the header.
  EXPECT_EQ(reply->reply.result, 3u);
  ASSERT_TRUE(target.WaitBlocks(1));
  EXPECT_EQ(target.blocks()[0].from, 5u);
}

// ---------------------------------------------------------------------------
// consolesim and zarvik-msg, programs of their own on the same display.

class ConsoleSim : public DesktopWindowsX {
 protected:
  // The base SetUp returns normally even when it skipped or failed, and without this check the
  // program would be started with no display to use.
  void SetUp() override {
    DesktopWindowsX::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    console_ = testing::StartReady(
        {CONSOLESIM_PROGRAM, "--tech", "A1:\xEA\xB9\x80\xEC\xB2\xA0\xEC\x88\x98", "--tech",
         "B2:Lee", "--result-kind", "2", "--result-name", "Park", "--answer", "9"},
        (scratch_ / "consolesim.out").string());
    ASSERT_TRUE(console_);
    // The program reports its window id among its ready values, so the tests need not search for
    // the window by title.
    window_ = NativeWindow(console_->port("window"));
  }
  // The next log line of consolesim that begins with the prefix.
  std::string LineStartingWith(const std::string& prefix) {
    while (auto line = console_->NextLine())
      if (line->rfind(prefix, 0) == 0) return *line;
    return "";
  }
  // Declared before console_, so the program is gone before the directory holding its output is.
  testing::ScratchDir scratch_;
  std::unique_ptr<testing::ReadyProgram> console_;
  NativeWindow window_ = 0;
};

TEST_F(ConsoleSim, AnswersTheListRequestAndAChosenTechnicianAndClosesWhenAsked) {
  auto found = windows_->FindByTitle("Zarvik Helpora (ID : ");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, window_);
  EXPECT_EQ(found->title, "Zarvik Helpora (ID : sim)");

  ReceivingWindow frame;
  ASSERT_TRUE(frame.ok());
  // The number 77 comes back in the log, and lParam names the window that the list is to be sent
  // to.
  EXPECT_TRUE(windows_->Post(window_, 1128, 77, frame.id()));
  ASSERT_TRUE(frame.WaitBlocks(1));
  ByteWriter list;
  // A count of 2, then 13 + 27 + 3 = 43 bytes for each technician, 90 in all. The names are UTF-8
  // in fixed fields.
  list.LE32(2)
      .FixedText("A1", 13)
      .FixedText("\xEA\xB9\x80\xEC\xB2\xA0\xEC\x88\x98", 27)
      .Zeros(3)
      .FixedText("B2", 13)
      .FixedText("Lee", 27)
      .Zeros(3);
  auto block = frame.blocks()[0];
  EXPECT_EQ(block.id, 1129u);
  EXPECT_EQ(block.from, window_);
  EXPECT_EQ(block.data, list.bytes());
  EXPECT_EQ(LineStartingWith("message "),
            "message 1128 wParam=77 lParam=" + std::to_string(frame.id()));

  ByteWriter chosen;
  // The fields before the padding take 2 + 4 + 13 + 13 = 32 bytes, and the padding fills the
  // record up to 68.
  chosen.LE16(1130).LE32(77).Zeros(13).FixedText("B2", 13).Zeros(68 - 32);
  ASSERT_EQ(chosen.size(), 68u);
  EXPECT_TRUE(windows_->SendCopyData(window_, frame.id(), 1130, chosen.bytes()));
  ASSERT_TRUE(frame.WaitBlocks(2));
  block = frame.blocks()[1];
  EXPECT_EQ(block.id, 1131u);
  ByteWriter result;
  // The same 68 bytes in another layout: 2 + 4 + 17 + 45. The 2 and "Park" are the --result-kind
  // and --result-name the program was started with.
  result.Zeros(2).LE32(2).Zeros(17).FixedText("Park", 45);
  EXPECT_EQ(block.data, result.bytes());
  EXPECT_NE(LineStartingWith("copydata 1130 ").find(" number=77 chosen=B2"), std::string::npos);

  // The 9 is the --answer the program was started with.
  EXPECT_EQ(windows_->Send(window_, 5000, 1, 2), 9u);
  EXPECT_TRUE(windows_->PostClose(window_));
  EXPECT_EQ(console_->WaitExit(10s), 0);
}

TEST_F(ConsoleSim, EndsOnSigterm) {
  ASSERT_EQ(::kill(console_->pid(), SIGTERM), 0);
  // The exit is awaited first: the window goes only when the program's connection closes, and its
  // last log line is complete by then.
  EXPECT_EQ(console_->WaitExit(10s), 0);
  EXPECT_EQ(LineStartingWith("terminated"), "terminated");
  EXPECT_FALSE(windows_->Title(window_).has_value());
}

TEST_F(ConsoleSim, ZarvikMsgFindsSendsAndReportsFailuresInItsExitStatus) {
  Client silent;
  // This window exists but its client never reads, so a send to it has to time out rather than
  // fail as missing.
  const std::string quiet = std::to_string(silent.MakeWindow());
  const std::string console = std::to_string(window_);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;  // what standard output begins with
  };
  // The statuses are 0 for done, 3 for no such window, 4 for a message without an answer, 5 for a
  // block not accepted and 1 for wrong arguments, such as hex with an odd number of digits.
  const Case cases[] = {
      {{"--title", "Helpora (ID : sim", "send", "4242", "1", "-1"}, 0, "9\n"},
      {{"--prefix", "Zarvik Helpora", "post", "0x10"}, 0, ""},
      {{"--window", console, "copydata", "1039", "--hex", "414243", "--from", "5"}, 0, ""},
      {{"--window", console, "title"}, 0, console + " Zarvik Helpora (ID : sim)\n"},
      {{"--prefix", "Nope", "post", "1"}, 3, ""},
      {{"--window", std::to_string(client_.GoneWindow()), "post", "1"}, 3, ""},
      {{"--window", quiet, "send", "1", "--timeout", "200"}, 4, ""},
      {{"--window", quiet, "copydata", "1", "--hex", "00", "--timeout", "200"}, 5, ""},
      {{"--window", console, "post"}, 1, ""},
      {{"--window", console, "copydata", "1", "--hex", "abc"}, 1, ""},
      {{"post", "1"}, 1, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::vector<std::string> args{ZARVIK_MSG_PROGRAM};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // A separate file for each run, so one run's output cannot be taken for another's.
    auto out = scratch_ / ("zarvik-msg-" + std::to_string(++n) + ".out");
    testing::ChildProgram program(args, out.string());
    EXPECT_EQ(program.WaitExit(20s), c.status) << testing::ReadFile(out);
    if (!c.output.empty()) {
      EXPECT_EQ(testing::ReadFile(out), c.output);
    }
  }
  // The console's log shows how the arguments were read: -1 becomes the unsigned 4294967295, 0x10
  // becomes 16, and parameters left out are 0. The lines are asked for in the order in which the
  // cases ran.
  EXPECT_EQ(LineStartingWith("message "), "message 4242 wParam=1 lParam=4294967295");
  EXPECT_EQ(LineStartingWith("message "), "message 16 wParam=0 lParam=0");
  EXPECT_EQ(LineStartingWith("copydata "), "copydata 1039 from=5 size=3 data=414243");
}

}  // namespace
}  // namespace zarvik::platform
