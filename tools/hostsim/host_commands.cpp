// The commands a test or a person gives a running session (HostControl
// carries them as lines): each sends one server message, or bytes as they
// are, on the stream the message belongs to.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// Holds the lock for the whole message, so that two threads cannot mix their bytes. A caller that
// already holds controlSendLock_ must not come here, as the mutex cannot be taken twice.
std::string HostSimulator::SendControl(const Bytes& message) {
  std::lock_guard<std::mutex> lock(controlSendLock_);
  return control_->SendExact(message.data(), message.size(), true)
             ? "ok"
             : "error: the control stream failed";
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

// Turns one line into one answer that starts with "ok" or "error:". rest keeps the text after the
// first space exactly, for commands that send it on; args holds the same text split at white
// space, for commands that take separate values.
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
    // The lock covers only this test and is released before the command runs, so the session can
    // still end while a command is under way.
    std::lock_guard<std::mutex> lock(sessionLock_);
    if (!live_) return "error: no session";
  }
  auto usage = [](const char* form) { return std::string("error: usage: ") + form; };
  unsigned long a = 0, b = 0;

  if (name == "bell") return SendControl({2});
  if (name == "clipboard") return SendControl(TextMessage(3, uint32_t(rest.size()), rest));
  if (name == "chat") {
    // Refused here and not cut short, so the viewer is not sent a message beyond its limit.
    if (rest.size() > kMaxChatText) return "error: chat text longer than 16384 bytes";
    return SendControl(TextMessage(15, uint32_t(rest.size()), rest));
  }
  // The chat's state changes travel as codes in the length field.
  if (name == "chat-open") return SendControl(TextMessage(15, 0xFFFFFFFFu, ""));
  // These codes lie far above 16384, so they cannot be mistaken for the length of a chat text.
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
    // The second byte is sent only when given: "result 5" makes a two-byte message, "result 5 1" a
    // three-byte one.
    Bytes m = {26, uint8_t(a)};
    if (args.size() == 2) m.push_back(uint8_t(b));
    return SendControl(m);
  }
  if (name == "cursor") {
    if (args.size() != 2 || !Number(args[0], 255, a) || !Number(args[1], 0xFFFFFFFFul, b))
      return usage("cursor KIND ID");
    // The ID goes low byte first, unlike the lengths in TextMessage: 0x102 is sent as 02 01 00 00.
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
    // Invents process numbers in steps of four: three names get 1000, 1004 and 1008.
    for (size_t i = 0; i < args.size(); ++i) list.push_back({args[i], uint32_t(1000 + 4 * i)});
    // The list is replaced and sent under one lock, so no other control message falls between the
    // two. SendControl would try to take the same lock again and hang.
    std::lock_guard<std::mutex> lock(controlSendLock_);
    processes_ = list;
    Bytes m = ProcessListReply(processes_);
    return control_->SendExact(m.data(), m.size(), true) ? "ok"
                                                         : "error: the control stream failed";
  }
  if (name == "info") {
    if (!rest.empty()) return SendControl(InfoReply({rest}));
    std::vector<std::string> facts = config_.infoFacts;
    // An empty last fact stands for the current geometry. It is filled in on the copy, so config_
    // keeps the placeholder and the next call works it out afresh.
    if (!facts.empty() && facts.back().empty()) facts.back() = GeometryFact();
    return SendControl(InfoReply(facts));
  }
  if (name == "resize" || name == "desksize") {
    uint16_t w = 0, h = 0;
    if (args.size() != 1 || !Size(args[0], w, h)) return usage("resize|desksize WxH");
    {
      // The size and the picture change together under the encoder's lock, which stall also holds
      // while it reads the size and encodes.
      std::lock_guard<std::mutex> lock(encodeLock_);
      config_.width = w;
      config_.height = h;
      desktop_ = Desktop(w, h, frame_);
      if (name == "desksize") {
        // The new size as the last rectangle of an update, in step with the
        // updates around it.
        Bytes m = {0, 0, 0, 1};
        enc::AppendRectHeader(0, 0, w, h, fb::kEncodingNewFBSize, m, config_.minor >= 8,
                              clientFormat_.bitsPerPixel);
        // Sent before the lock is released, so the new size goes out before any update that waits
        // for this lock.
        return update_->SendExact(m.data(), m.size(), true) ? "ok"
                                                            : "error: the update stream failed";
      }
    }
    // Message 4 goes on the control stream, outside the encoder's lock (the
    // control stream's lock is never taken inside it).
    uint8_t format[16];
    // Bytes 4 to 9 are the three maxima; the swap below turns a 255 stored as 00 FF into FF 00.
    config_.format.Serialise(format);
    // The resize message carries the colour maxima little-endian.
    for (int i = 4; i < 10; i += 2) std::swap(format[i], format[i + 1]);
    // Carries the length of the name but not its text, 29 bytes in all.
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
    // The bytes go out with no header or length added, so the caller supplies a whole message or a
    // deliberately broken one.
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
    // The number of rectangles is known only after encoding, so the header starts with 0 and gets
    // the count afterwards.
    AppendRects(CurrentEncoding(), {0, 0, config_.width, config_.height}, m, count);
    StoreBE16(m.data() + 2, count);
    // The four header bytes stay whole and still announce the full count: a message of 1004 bytes
    // is cut to 504.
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
    // An empty list counts as failure, and nothing is queued or announced.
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
      // The files and the flag are set together, and before the message below, so a viewer that
      // asks at once finds them ready.
      std::lock_guard<std::mutex> lock(clipboardFilesLock_);
      clipboardFiles_ = std::move(items);
      clipboardFilesOffered_ = true;
    }
    // Eight bytes, the type and then zeros: the offer names no files.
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
    // Number has capped both values at 65535, so the casts to int cannot turn negative.
    if (int(a) >= desktop.width || int(b) >= desktop.height) return "error: outside the desktop";
    char text[16];
    // The mask drops the top byte, so the answer has six digits: 0xFF8000 prints as "ok ff8000".
    std::snprintf(text, sizeof text, "ok %06x", unsigned(desktop.at(int(a), int(b)) & 0xFFFFFF));
    return text;
  }
  if (name == "transfer-cancel") {
    transfers_->CancelAll();
    return "ok";
  }
  return "error: unknown command " + name;
}

}  // namespace zarvik::hostsim
