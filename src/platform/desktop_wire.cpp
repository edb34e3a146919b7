/*
 * Translates window messages, replies and data-block announcements to and from 32-byte X client
 * message events, and builds and checks the property that carries a block's bytes. The Encode
 * overloads place their fields in the five data words by position and Decode reads them back by
 * the same positions, so the two sides must change together. For a block, BuildBlockProperty lays
 * out the property's value, an event announces its id, size, property and holder window, and
 * ParseBlockProperty accepts the property only if it agrees with that announcement. The text
 * conversions at the end are independent of the events. No state is kept between calls.
 */
#include "zarvik/platform/desktop_wire.h"

#include <cstring>

#include "zarvik/common/byte_order.h"

namespace zarvik::platform::desktop_wire {

xcb_client_message_event_t ClientMessageEvent(NativeWindow target, uint32_t type,
                                              const uint32_t (&words)[5]) {
  xcb_client_message_event_t e;
  // Clears the fields not set below, so no leftover stack bytes leave the process with the event.
  std::memset(&e, 0, sizeof e);
  e.response_type = XCB_CLIENT_MESSAGE;
  // Format 32 makes the X server treat the data as 32-bit units and swap their bytes for a client
  // of the other byte order.
  e.format = 32;
  e.window = target;
  e.type = type;
  for (int i = 0; i < 5; ++i) e.data.data32[i] = words[i];
  return e;
}

namespace {

// Atom 0 means "none" in X. Without the first test, an atom left at 0 would match an event whose
// type is 0.
bool Is(uint32_t type, uint32_t atom) { return atom != 0 && type == atom; }

}  // namespace

xcb_client_message_event_t Encode(const WireAtoms& atoms, const WireMessage& m) {
  return ClientMessageEvent(m.target, atoms.message,
                            {m.message, m.wParam, m.lParam, m.replyTo, m.sequence});
}

// The flag travels as exactly 1 or 0, and Decode refuses a larger value. The fifth word is unused.
xcb_client_message_event_t Encode(const WireAtoms& atoms, const WireReply& r) {
  return ClientMessageEvent(r.target, atoms.reply,
                            {r.sequence, r.result, r.accepted ? 1u : 0u, r.answeredBy, 0});
}

xcb_client_message_event_t Encode(const WireAtoms& atoms, const WireCopyData& c) {
  return ClientMessageEvent(c.target, atoms.copyData,
                            {c.id, c.size, c.property, c.holder, c.sequence});
}

// Has three outcomes: an event that is not ours returns the untouched default, one of ours with
// bad contents returns kMalformed with a problem text, and a good one returns its kind with the
// matching member filled.
Decoded Decode(const WireAtoms& atoms, const void* event, size_t size) {
  Decoded d;
  xcb_client_message_event_t e;
  static_assert(sizeof e == 32, "an X event is 32 bytes");
  if (!event || size < sizeof e) return d;
  // Copying avoids relying on the alignment or type of the caller's buffer.
  std::memcpy(&e, event, sizeof e);
  // The top bit only says the event came from SendEvent, which all of ours do.
  if ((e.response_type & 0x7F) != XCB_CLIENT_MESSAGE) return d;
  if (!Is(e.type, atoms.message) && !Is(e.type, atoms.reply) && !Is(e.type, atoms.copyData))
    return d;
  // From here the event is ours, so every early return below reports kMalformed with the target
  // known. Only a branch whose checks pass replaces the kind.
  d.kind = Decoded::kMalformed;
  d.target = e.window;
  if (e.format != 32) {
    d.problem = "format " + std::to_string(e.format) + " instead of 32";
    return d;
  }
  const uint32_t* w = e.data.data32;
  if (Is(e.type, atoms.message)) {
    d.kind = Decoded::kMessage;
    d.message = {e.window, w[0], w[1], w[2], w[3], w[4]};
  } else if (Is(e.type, atoms.reply)) {
    if (w[2] > 1) {
      d.problem = "reply with status " + std::to_string(w[2]);
      return d;
    }
    d.kind = Decoded::kReply;
    d.reply = {e.window, w[0], w[1], w[2] == 1, w[3]};
  } else {
    // The size is the sender's claim, so it is limited before it can be used to read the property.
    if (w[1] > DesktopWindows::kMaxCopyData) {
      d.problem = "block of " + std::to_string(w[1]) + " bytes announced, over the limit";
      return d;
    }
    if (w[2] == 0 || w[3] == 0) {
      d.problem = "block without property or holder window";
      return d;
    }
    d.kind = Decoded::kCopyData;
    d.copyData = {e.window, w[0], w[1], w[2], w[3], w[4]};
  }
  return d;
}

std::vector<uint8_t> BuildBlockProperty(NativeWindow from, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> value(kBlockHeader + data.size());
  StoreLE32(value.data(), from);
  // An empty block is valid and gives a header alone. The test keeps a possibly null data pointer
  // away from memcpy.
  if (!data.empty()) std::memcpy(value.data() + kBlockHeader, data.data(), data.size());
  return value;
}

// Refuses at the first mismatch and gives the reason through problem, which may be null. The size
// checks must come before the value is read.
std::optional<IncomingCopyData> ParseBlockProperty(const WireAtoms& atoms,
                                                   const WireCopyData& announced,
                                                   const PropertyRead& property,
                                                   std::string* problem) {
  auto refuse = [&](std::string why) -> std::optional<IncomingCopyData> {
    if (problem) *problem = std::move(why);
    return std::nullopt;
  };
  if (announced.size > DesktopWindows::kMaxCopyData)
    return refuse("announced size " + std::to_string(announced.size) + " over the limit");
  if (property.type == 0) return refuse("no block property on the holder window");
  if (property.type != atoms.copyData || property.format != 8)
    return refuse("block property of the wrong type or format " + std::to_string(property.format));
  // Bytes left after the read mean the property holds more than was asked for.
  if (property.bytesAfter != 0) return refuse("block property longer than announced");
  if (!property.value && property.length != 0) return refuse("block property without value");
  // The length must match exactly: a block announced with 10 bytes needs kBlockHeader + 10. This
  // is what keeps the header load and the copy below within the value.
  const size_t expected = kBlockHeader + size_t(announced.size);
  if (property.length != expected)
    return refuse("block property of " + std::to_string(property.length) + " bytes, announced " +
                  std::to_string(expected));
  IncomingCopyData block;
  block.id = announced.id;
  block.from = LoadLE32(property.value);
  block.data.assign(property.value + kBlockHeader, property.value + expected);
  return block;
}

// Copies valid sequences unchanged and replaces each offending byte with U+FFFD, moving on by one
// byte so that a valid character right after it survives. The bytes C0 80 become two replacement
// characters.
std::string SanitizeUtf8(const std::string& bytes) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    uint8_t c = p[i];
    size_t len = 0;
    uint32_t cp = 0, min = 0;
    if (c < 0x80) {
      out.push_back(char(c));
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    // A stray continuation byte leaves len at 0, and a sequence cut off by the end of the text
    // fails the second test before anything past the end is read.
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Rejects overlong forms through min, surrogates, and values beyond the last Unicode code
    // point.
    ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

std::string Latin1ToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(char(c));
    } else {
      // Every Latin-1 byte is its own code point, so two bytes suffice: E9 becomes C3 A9.
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Returns nothing as soon as one character does not fit Latin-1, never a partial text. Empty input
// gives an empty string.
std::optional<std::string> Utf8ToLatin1(const std::string& utf8) {
  std::string out;
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (p[i] < 0x80) {
      // Only the lead bytes C2 and C3 encode U+0080 to U+00FF, so C3 A9 gives back E9.
      out.push_back(char(p[i]));
    } else if ((p[i] == 0xC2 || p[i] == 0xC3) && i + 1 < utf8.size() && (p[i + 1] & 0xC0) == 0x80) {
      out.push_back(char(((p[i] & 0x03) << 6) | (p[i + 1] & 0x3F)));
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace zarvik::platform::desktop_wire
