// The commands a test or a person gives a running session (HostControl
// carries them as lines): each sends one server message, or bytes as they
// are, on the stream the message belongs to, or makes the host misbehave as
// real hosts and networks do.
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "zarvik/common/byte_order.h"
#include "zarvik/framebuffer/encodings.h"
#include "zarvik/hostsim/host_simulator.h"

namespace zarvik::hostsim {

namespace {

// Longest chat text the viewer takes in one message.
constexpr size_t kMaxChatText = 16384;

// Base 0 lets a person write 0x1F, and makes a leading 0 octal, so 010 is 8. strtoul would wrap a
// negative number round, hence the test for a minus sign. out is left alone on failure.
bool Number(const std::string& text, unsigned long max, unsigned long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoul sets errno on overflow but does not clear it on success, so an old error would fail a
  // good number.
  errno = 0;
  unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (errno || *end || v > max || text[0] == '-') return false;
  out = v;
  return true;
}

// Splits at the first x, as in 1280x720. Both sides must be whole numbers from 1 to 65535, so
// 1280x720x2 fails, and w and h change only when both pass.
bool Size(const std::string& text, uint16_t& w, uint16_t& h) {
  auto x = text.find_first_of("xX");
  unsigned long a = 0, b = 0;
  if (x == std::string::npos || !Number(text.substr(0, x), 65535, a) ||
      !Number(text.substr(x + 1), 65535, b) || a == 0 || b == 0)
    return false;
  w = uint16_t(a);
  h = uint16_t(b);
  return true;
}

// Hexadecimal digits, blanks between bytes allowed.
bool ParseHex(const std::string& text, Bytes& out) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '\t') digits += c;
  // Blanks are already gone, so only the total count of digits matters: "01 02" gives two bytes,
  // while "012" and an empty text fail.
  if (digits.empty() || digits.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    char* end = nullptr;
    std::string pair = digits.substr(i, 2);
    unsigned long v = std::strtoul(pair.c_str(), &end, 16);
    // strtoul also takes a sign or white space in front, so "+5" would pass as 5 without the check
    // on the first character. A bad second character shows up at *end.
    if (*end || !std::isxdigit(static_cast<unsigned char>(pair[0]))) return false;
    out.push_back(uint8_t(v));
  }
  return true;
}

// The streams a fault command names, as a mask: 1 control, 2 update.
constexpr int kControl = 1, kUpdate = 2;
int Streams(const std::vector<std::string>& args) {
  if (args.size() != 1) return 0;
  if (args[0] == "control") return kControl;
  if (args[0] == "update") return kUpdate;
  if (args[0] == "both") return kControl | kUpdate;
  return 0;
}

// Server message types the viewer reads to their end by the length in their
// header and drops (the control channel's length framing, less the types a
// reader of the session takes).
bool SkippedType(unsigned long type) {
  return type == 17 || type == 18 || (type >= 20 && type <= 24) || (type >= 27 && type <= 32) ||
         (type >= 34 && type <= 37) || (type >= 42 && type <= 255);
}

// The body of a skipped message travels in frames of this size, so a long
// one is never held whole.
constexpr size_t kSkipFrame = 1024 * 1024;
// Messages of a flood per frame: 768 KiB of 12-byte messages.
constexpr size_t kFloodPerFrame = 64 * 1024;
// How long a stop-reading or freeze command waits for a reader that is
// inside a message to reach its next message boundary.
constexpr auto kParkWait = std::chrono::seconds(2);

// Type, three zero bytes, a 32-bit length (or code), the text.
Bytes TextMessage(uint8_t type, uint32_t length, const std::string& text) {
  // The length is separate from the text because the chat codes use that field with no text behind
  // it. Type 3 with "hi" gives 3 0 0 0, 0 0 0 2, then the two letters.
  Bytes m(8 + text.size(), 0);
  m[0] = type;
  StoreBE32(m.data() + 4, length);
  std::copy(text.begin(), text.end(), m.begin() + 8);
  return m;
}

}  // namespace

std::string HostSimulator::SendControl(const Bytes& message) {
  std::lock_guard<std::mutex> lock(controlSendLock_);
  return SendControlLocked(message);
}

std::string HostSimulator::SendControlLocked(const Bytes& message) {
  if (controlStalled_) return "error: the control stream is stalled";
  return control_->SendExact(message.data(), message.size(), true)
             ? "ok"
             : "error: the control stream failed";
}

std::string HostSimulator::StopReading(int streams, bool stop) {
  std::unique_lock<std::mutex> lock(gateLock_);
  for (int i = 0; i < 2; ++i) {
    if (!(streams & (1 << i))) continue;
    gates_[i].stop = stop;
    const uint64_t one = 1;
    if (gates_[i].wake >= 0) (void)!::write(gates_[i].wake, &one, sizeof one);
  }
  // "ok" means the viewer's bytes stay unread from now on.  A reader held
  // inside a message (a send that blocks, say) stops after it.
  if (stop && !gateChanged_.wait_for(lock, kParkWait, [&] {
        for (int i = 0; i < 2; ++i)
          if ((streams & (1 << i)) && !gates_[i].parked && !gates_[i].ended) return false;
        return true;
      }))
    return "error: a reader is inside a message; it stops reading after it";
  return "ok";
}

std::string HostSimulator::Freeze(bool frozen) {
  // The pusher looks at the flag before each push; the readers are woken and
  // parked (or let go) as for stop-reading.
  std::unique_lock<std::mutex> lock(gateLock_);
  frozen_ = frozen;
  for (ReadGate& g : gates_) {
    const uint64_t one = 1;
    if (g.wake >= 0) (void)!::write(g.wake, &one, sizeof one);
  }
  if (frozen && !gateChanged_.wait_for(lock, kParkWait, [&] {
        for (const ReadGate& g : gates_)
          if (!g.parked && !g.ended) return false;
        return true;
      }))
    return "error: a reader is inside a message; it stops reading after it";
  lock.unlock();
  // The office scene's pusher may have begun an update before the flag was
  // set: it goes out first, and after the answer nothing more is sent on
  // the host's own.  The gradients' pusher is not waited for: its send may
  // block on a viewer that does not read, which must not hang this command.
  if (frozen && config_.scene == HostConfig::Scene::Office) {
    std::lock_guard<std::mutex> inFlight(encodeLock_);
  }
  return "ok";
}

std::string HostSimulator::CloseStreams(int streams) {
  // Under the session's lock the sockets are still open: the session closes
  // them only after it has refused commands.  The other threads of the
  // session see the end in their next call on the socket.
  std::lock_guard<std::mutex> lock(sessionLock_);
  if (!live_) return "error: no session";
  // A stream whose socket has already failed (the viewer, seeing the first
  // stream end, may have ended the other) is down already: that is done too.
  auto down = [](transport::blastsock& s, const char* name) -> std::string {
    const int fd = s.descriptor();
    if (fd < 0 || ::shutdown(fd, SHUT_RDWR) == 0 || errno == ENOTCONN) return {};
    return std::string("error: ") + name + " stream: " + std::strerror(errno);
  };
  if (streams & kControl) {
    controlClosed_ = true;
    if (auto e = down(*control_, "control"); !e.empty()) return e;
  }
  if (streams & kUpdate) {
    if (auto e = down(*update_, "update"); !e.empty()) return e;
  }
  return "ok";
}

std::string HostSimulator::ResetStreams() {
  // The reset must be the first thing the viewer sees of the end: any call of
  // the session's threads that fails shuts its socket down, with a FIN.  And
  // a descriptor that other threads are in a call on must not be closed (it
  // could be reused under them).  So the readers park (nothing is read or
  // sent), the senders are held by their locks, and the sockets are
  // disconnected (connect to AF_UNSPEC): that sends the reset at once and
  // fails every later call, and the session then ends as after any failure,
  // closing the descriptors itself.  The zero linger keeps that close
  // abortive for a socket the disconnect left alone.
  auto parked = [&] {
    for (const ReadGate& g : gates_)
      if (!g.parked && !g.ended) return false;
    return true;
  };
  auto wakeReaders = [&] {
    const uint64_t one = 1;
    for (const ReadGate& g : gates_)
      if (g.wake >= 0) (void)!::write(g.wake, &one, sizeof one);
  };
  {
    std::unique_lock<std::mutex> lock(gateLock_);
    resetting_ = true;
    wakeReaders();
    if (!gateChanged_.wait_for(lock, kParkWait, parked)) {
      resetting_ = false;
      wakeReaders();
      return "error: a reader is inside a message; nothing was reset";
    }
  }
  std::lock_guard<std::mutex> controlSending(controlSendLock_);
  std::lock_guard<std::mutex> updateSending(encodeLock_);
  std::lock_guard<std::mutex> gate(gateLock_);
  for (transport::blastsock* s : {control_, update_}) {
    const int fd = s->descriptor();
    if (fd < 0) return "error: a stream has failed already";
    const linger abort = {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    sockaddr unspecified;
    std::memset(&unspecified, 0, sizeof unspecified);
    unspecified.sa_family = AF_UNSPEC;
    if (::connect(fd, &unspecified, sizeof unspecified) != 0)
      return std::string("error: reset failed: ") + std::strerror(errno);
  }
  return "ok";
}

std::string HostSimulator::SendSkipped(uint8_t type, uint64_t length) {
  Bytes header(8, 0);
  header[0] = type;
  StoreBE32(header.data() + 4, uint32_t(length));
  const Bytes body(size_t(std::min<uint64_t>(length, kSkipFrame)), 0x01);
  // One lock for the whole message: nothing else on the control stream may
  // fall inside it.
  std::lock_guard<std::mutex> lock(controlSendLock_);
  std::string answer = SendControlLocked(header);
  for (uint64_t left = length; answer == "ok" && left > 0;) {
    const size_t n = size_t(std::min<uint64_t>(left, body.size()));
    if (!control_->SendExact(body.data(), n, true)) return "error: the control stream failed";
    left -= n;
  }
  return answer;
}

std::string HostSimulator::SendFlood(uint64_t count, uint8_t type) {
  Bytes frame(size_t(std::min<uint64_t>(count, kFloodPerFrame)) * 12, 0);
  for (size_t at = 0; at < frame.size(); at += 12) {
    frame[at] = type;
    StoreBE32(frame.data() + at + 4, 4);
  }
  std::lock_guard<std::mutex> lock(controlSendLock_);
  if (controlStalled_) return "error: the control stream is stalled";
  for (uint64_t left = count; left > 0;) {
    const size_t n = size_t(std::min<uint64_t>(left, kFloodPerFrame));
    if (!control_->SendExact(frame.data(), n * 12, true)) return "error: the control stream failed";
    left -= n;
  }
  return "ok";
}

// The desksize and stall commands hold encodeLock_ already, so they call SendExact themselves
// instead of coming through here.
std::string HostSimulator::SendOnUpdateStream(const Bytes& message) {
  // Under the encoder's lock, so the bytes go between two updates.
  std::lock_guard<std::mutex> lock(encodeLock_);
  return update_->SendExact(message.data(), message.size(), true)
             ? "ok"
             : "error: the update stream failed";
}

std::string HostSimulator::Command(const std::string& line) {
  const auto space = line.find(' ');
  const std::string name = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  std::vector<std::string> args;
  {
    std::istringstream words(rest);
    for (std::string w; words >> w;) args.push_back(w);
  }
  if (name.empty()) return "error: empty command";
  {
    std::lock_guard<std::mutex> lock(sessionLock_);
    if (!live_) return "error: no session";
  }
  auto usage = [](const char* form) { return std::string("error: usage: ") + form; };
  unsigned long a = 0, b = 0;

  if (name == "bell") return SendControl({2});
  if (name == "clipboard") return SendControl(TextMessage(3, uint32_t(rest.size()), rest));
  if (name == "chat") {
    if (rest.size() > kMaxChatText) return "error: chat text longer than 16384 bytes";
    return SendControl(TextMessage(15, uint32_t(rest.size()), rest));
  }
  // The chat's state changes travel as codes in the length field.
  if (name == "chat-open") return SendControl(TextMessage(15, 0xFFFFFFFFu, ""));
  if (name == "chat-close") return SendControl(TextMessage(15, 0xFFFFFFFEu, ""));
  if (name == "chat-ended") return SendControl(TextMessage(15, 0xFFFFFFFDu, ""));
  if (name == "monitors") {
    if (args.size() != 1 || !Number(args[0], 255, a)) return usage("monitors N (0-255)");
    return SendControl({40, uint8_t(a), 0, 0});
  }
  if (name == "blocked") {
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off")) return usage("blocked on|off");
    return SendControl({14, uint8_t(args[0] == "on")});
  }
  if (name == "title") {
    if (args.size() != 1 || (args[0] != "driver" && args[0] != "gdi"))
      return usage("title driver|gdi");
    return SendControl({7, uint8_t(args[0] == "driver")});
  }
  if (name == "result") {
    if (args.empty() || args.size() > 2 || !Number(args[0], 255, a) ||
        (args.size() == 2 && !Number(args[1], 255, b)))
      return usage("result CODE [BYTE]");
    Bytes m = {26, uint8_t(a)};
    if (args.size() == 2) m.push_back(uint8_t(b));
    return SendControl(m);
  }
  if (name == "cursor") {
    if (args.size() != 2 || !Number(args[0], 255, a) || !Number(args[1], 0xFFFFFFFFul, b))
      return usage("cursor KIND ID");
    return SendControl(ByteWriter().U8(39).U8(uint8_t(a)).U8(0).U8(0).LE32(uint32_t(b)).Take());
  }
  if (name == "mode") {
    unsigned long c = 0, capture = 0;
    if (args.size() != 4 || !Number(args[0], 255, a) || !Number(args[1], 255, b) ||
        !Number(args[2], 65535, c) || !Number(args[3], 255, capture))
      return usage("mode A B C CAPTURE");
    return SendControl(ByteWriter()
                           .U8(5)
                           .U8(uint8_t(a))
                           .U8(uint8_t(b))
                           .U8(0)
                           .BE16(uint16_t(c))
                           .U8(0)
                           .U8(uint8_t(capture))
                           .Take());
  }
  if (name == "process-list") {
    std::vector<HostConfig::Process> list;
    for (size_t i = 0; i < args.size(); ++i) list.push_back({args[i], uint32_t(1000 + 4 * i)});
    std::lock_guard<std::mutex> lock(controlSendLock_);
    processes_ = list;
    return SendControlLocked(ProcessListReply(processes_));
  }
  if (name == "info") {
    if (!rest.empty()) return SendControl(InfoReply({rest}));
    std::vector<std::string> facts = config_.infoFacts;
    if (!facts.empty() && facts.back().empty()) facts.back() = GeometryFact();
    return SendControl(InfoReply(facts));
  }
  if (name == "resize" || name == "desksize") {
    uint16_t w = 0, h = 0;
    if (args.size() != 1 || !Size(args[0], w, h)) return usage("resize|desksize WxH");
    {
      std::lock_guard<std::mutex> lock(encodeLock_);
      config_.width = w;
      config_.height = h;
      desktop_ = SceneDesktop(w, h, frame_);
      if (name == "desksize") {
        // The new size as the last rectangle of an update, in step with the
        // updates around it.
        Bytes m = {0, 0, 0, 1};
        enc::AppendRectHeader(0, 0, w, h, fb::kEncodingNewFBSize, m, config_.minor >= 8,
                              clientFormat_.bitsPerPixel);
        return update_->SendExact(m.data(), m.size(), true) ? "ok"
                                                            : "error: the update stream failed";
      }
    }
    // Message 4 goes on the control stream, outside the encoder's lock (the
    // control stream's lock is never taken inside it).
    uint8_t format[16];
    config_.format.Serialise(format);
    // The resize message carries the colour maxima little-endian.
    for (int i = 4; i < 10; i += 2) std::swap(format[i], format[i + 1]);
    return SendControl(ByteWriter()
                           .U8(4)
                           .U8(0)
                           .U8(0)
                           .U8(0)
                           .LE16(w)
                           .LE16(h)
                           .Bytes(format, 16)
                           .LE32(uint32_t(config_.name.size()))
                           .U8(0)
                           .Take());
  }
  if (name == "raw" || name == "rawupdate") {
    Bytes m;
    if (!ParseHex(rest, m)) return usage("raw|rawupdate HEX");
    return name == "raw" ? SendControl(m) : SendOnUpdateStream(m);
  }
  if (name == "stall") {
    // A full-screen update in the session's encoding of which the header
    // and the first half of the bytes go out, and then nothing more on the
    // update stream.
    std::lock_guard<std::mutex> lock(encodeLock_);
    if (stalled_) return "error: already stalled";
    Bytes m = {0, 0, 0, 0};
    uint16_t count = 0;
    AppendRects(CurrentEncoding(), {0, 0, config_.width, config_.height}, m, count);
    StoreBE16(m.data() + 2, count);
    m.resize(4 + (m.size() - 4) / 2);
    stalled_ = true;
    return update_->SendExact(m.data(), m.size(), true) ? "ok" : "error: the update stream failed";
  }
  if (name == "send-files" || name == "send-hostile") {
    if (args.empty())
      return usage(name == "send-files" ? "send-files PATH..." : "send-hostile NAME...");
    std::string error;
    std::vector<transfer::SendItem> items =
        name == "send-files" ? CollectForSending(args, &error) : HostileItems(args);
    if (items.empty()) return "error: " + error;
    // The job waits for its link before the viewer hears of it.
    transfers_->Send(std::move(items), name == "send-hostile");
    return SendControl({8, 0});
  }
  if (name == "clipboard-files") {
    if (args.empty()) return usage("clipboard-files PATH...");
    std::string error;
    std::vector<transfer::SendItem> items = CollectForSending(args, &error);
    if (items.empty()) return "error: " + error;
    {
      std::lock_guard<std::mutex> lock(clipboardFilesLock_);
      clipboardFiles_ = std::move(items);
      clipboardFilesOffered_ = true;
    }
    Bytes m(8, 0);
    m[0] = 11;
    return SendControl(m);
  }
  if (name == "accept-clipboard") {
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off"))
      return usage("accept-clipboard on|off");
    acceptClipboard_ = args[0] == "on";
    return "ok";
  }
  if (name == "pixel") {
    // What the host's screen shows at a point: "ok RRGGBB".
    if (args.size() != 2 || !Number(args[0], 65535, a) || !Number(args[1], 65535, b))
      return usage("pixel X Y");
    const enc::Image desktop = DesktopNow();
    if (int(a) >= desktop.width || int(b) >= desktop.height) return "error: outside the desktop";
    char text[16];
    std::snprintf(text, sizeof text, "ok %06x", unsigned(desktop.at(int(a), int(b)) & 0xFFFFFF));
    return text;
  }
  if (name == "transfer-cancel") {
    transfers_->CancelAll();
    return "ok";
  }
  if (name == "stop-reading" || name == "resume-reading") {
    const int streams = Streams(args);
    if (!streams) return usage("stop-reading|resume-reading control|update|both");
    return StopReading(streams, name == "stop-reading");
  }
  if (name == "freeze" || name == "thaw") {
    if (!args.empty()) return usage("freeze|thaw");
    return Freeze(name == "freeze");
  }
  if (name == "close") {
    const int streams = Streams(args);
    if (!streams) return usage("close control|update|both");
    return CloseStreams(streams);
  }
  if (name == "reset") {
    if (!args.empty()) return usage("reset");
    return ResetStreams();
  }
  if (name == "stall-control") {
    // A clipboard message announcing 100 bytes of text, cut after its first
    // half (the header and 46 bytes of text): the viewer waits inside it.
    if (!args.empty()) return usage("stall-control");
    Bytes m = TextMessage(3, 100, std::string(100, 'z'));
    m.resize(m.size() / 2);
    std::lock_guard<std::mutex> lock(controlSendLock_);
    if (controlStalled_) return "error: already stalled";
    controlStalled_ = true;
    return control_->SendExact(m.data(), m.size(), true) ? "ok"
                                                         : "error: the control stream failed";
  }
  if (name == "bad-rect") {
    // Tight's compression control byte names fill (8), JPEG (9) or basic
    // compression (0-7) in its high nibble; 0xA0 is none of them, and since
    // the length of what follows cannot be told, the viewer's Tight decoder
    // throws DecodeError rather than guess.  An unknown encoding number
    // would not do: the viewer skips those.
    if (!args.empty()) return usage("bad-rect");
    std::lock_guard<std::mutex> lock(encodeLock_);
    if (stalled_) return "error: the update stream is stalled";
    Bytes m = {0, 0, 0, 1};
    enc::AppendRectHeader(0, 0, std::min<int>(16, config_.width), std::min<int>(16, config_.height),
                          fb::kEncodingTight, m, config_.minor >= 8, clientFormat_.bitsPerPixel);
    m.push_back(0xA0);
    return update_->SendExact(m.data(), m.size(), true) ? "ok" : "error: the update stream failed";
  }
  if (name == "skip") {
    if (args.empty() || args.size() > 2 || !Number(args[0], 4095, a) ||
        (args.size() == 2 && !Number(args[1], 255, b)))
      return usage("skip MEGABYTES [TYPE] (MEGABYTES 0-4095)");
    const unsigned long type = args.size() == 2 ? b : 42;
    if (!SkippedType(type))
      return "error: type " + std::to_string(type) + " is not one the viewer only skips";
    return SendSkipped(uint8_t(type), uint64_t(a) << 20);
  }
  if (name == "flood") {
    if (args.size() != 2 || !Number(args[0], 100000000, a) || !Number(args[1], 255, b))
      return usage("flood N TYPE (N 0-100000000)");
    if (!SkippedType(b))
      return "error: type " + std::to_string(b) + " is not one the viewer only skips";
    return SendFlood(a, uint8_t(b));
  }
  if (name == "process-list-long") {
    if (args.size() != 1 || !Number(args[0], 16u << 20, a) || a == 0)
      return usage("process-list-long BYTES (1-16777216)");
    std::string path = std::string("C:\\").substr(0, a);
    path.resize(a, 'x');
    const std::string second = "C:\\Windows\\explorer.exe";
    ByteWriter entries;
    entries.BE32(uint32_t(path.size())).Bytes(path.data(), path.size()).BE32(1000);
    entries.BE32(uint32_t(second.size())).Bytes(second.data(), second.size()).BE32(1200);
    entries.BE32(0);
    const Bytes body = entries.Take();
    return SendControl(ByteWriter()
                           .U8(19)
                           .U8(0)
                           .U8(0)
                           .U8(0)
                           .BE32(uint32_t(body.size()))
                           .Bytes(body.data(), body.size())
                           .Take());
  }
  return "error: unknown command " + name;
}

}  // namespace zarvik::hostsim
