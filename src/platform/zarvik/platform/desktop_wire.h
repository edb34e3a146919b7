// The X11 wire of numbered messages and data blocks between programs, kept
// apart from any X connection so it can be tested and fuzzed on its own.
// docs/desktop_messages.md describes it for companion programs.
//
// Every message is a ClientMessage event of format 32 whose five 32-bit words
// are:
//   _ZARVIK_WM_MESSAGE  message, wParam, lParam, reply window (0: posted), sequence
//   _ZARVIK_WM_REPLY    sequence, result, accepted (1) / refused (0), answering window, 0
//   _ZARVIK_COPYDATA    id, block size, property atom, holder window, sequence
// A block lies in the named property of the holder window: type
// _ZARVIK_COPYDATA, format 8, the sender's window (`from`, 32-bit
// little-endian) followed by the block's bytes.
#pragma once

#include <xcb/xproto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zarvik/platform/desktop_windows.h"

namespace zarvik::platform::desktop_wire {

inline constexpr const char* kMessageAtomName = "_ZARVIK_WM_MESSAGE";
inline constexpr const char* kReplyAtomName = "_ZARVIK_WM_REPLY";
inline constexpr const char* kCopyDataAtomName = "_ZARVIK_COPYDATA";
// The bytes before the block in the property: the sender's window.
inline constexpr size_t kBlockHeader = 4;

// The atoms of one X server (atoms are the same on every connection to it).
struct WireAtoms {
  uint32_t message = 0;
  uint32_t reply = 0;
  uint32_t copyData = 0;  // also the type of the block property
};

struct WireMessage {
  NativeWindow target = 0;
  uint32_t message = 0;
  uint32_t wParam = 0;
  uint32_t lParam = 0;
  NativeWindow replyTo = 0;  // 0: posted, nobody waits
  uint32_t sequence = 0;
  bool operator==(const WireMessage&) const = default;
};

struct WireReply {
  NativeWindow target = 0;  // the waiting sender's window
  uint32_t sequence = 0;
  uint32_t result = 0;
  bool accepted = false;
  NativeWindow answeredBy = 0;
  bool operator==(const WireReply&) const = default;
};

struct WireCopyData {
  NativeWindow target = 0;
  uint32_t id = 0;
  uint32_t size = 0;
  uint32_t property = 0;
  NativeWindow holder = 0;  // holds the property and gets the acknowledgement
  uint32_t sequence = 0;
  bool operator==(const WireCopyData&) const = default;
};

// A format-32 ClientMessage to `target` of the given type with five words.
xcb_client_message_event_t ClientMessageEvent(NativeWindow target, uint32_t type,
                                              const uint32_t (&words)[5]);
xcb_client_message_event_t Encode(const WireAtoms& atoms, const WireMessage& m);
xcb_client_message_event_t Encode(const WireAtoms& atoms, const WireReply& r);
xcb_client_message_event_t Encode(const WireAtoms& atoms, const WireCopyData& c);

struct Decoded {
  enum Kind { kNotOurs, kMalformed, kMessage, kReply, kCopyData };
  Kind kind = kNotOurs;
  NativeWindow target = 0;  // the window the event is addressed to
  WireMessage message;
  WireReply reply;
  WireCopyData copyData;
  std::string problem;  // for kMalformed: why, for the log
};

// `event` points at an X event of `size` bytes (32 for a whole event).
Decoded Decode(const WireAtoms& atoms, const void* event, size_t size);

// The property value for a block: the header and the bytes.
std::vector<uint8_t> BuildBlockProperty(NativeWindow from, const std::vector<uint8_t>& data);

// What xcb_get_property gave for the announced block's property.
struct PropertyRead {
  uint32_t type = 0;
  uint8_t format = 0;
  uint32_t bytesAfter = 0;
  const uint8_t* value = nullptr;
  size_t length = 0;  // bytes at value
};
// The block when the property holds exactly the announced block; otherwise
// nullopt and the reason in *problem.
std::optional<IncomingCopyData> ParseBlockProperty(const WireAtoms& atoms,
                                                   const WireCopyData& announced,
                                                   const PropertyRead& property,
                                                   std::string* problem);

// A window title as valid UTF-8: invalid bytes become U+FFFD.
std::string SanitizeUtf8(const std::string& bytes);
// ISO 8859-1 (the type STRING of WM_NAME) to UTF-8.
std::string Latin1ToUtf8(const std::string& bytes);
// The title as ISO 8859-1 when every character has one, else nullopt.
std::optional<std::string> Utf8ToLatin1(const std::string& utf8);

}  // namespace zarvik::platform::desktop_wire

namespace zarvik::platform {
// The desktop windows of the X display `display` (nullptr: $DISPLAY) on a
// connection of their own; null when the display cannot be opened.
std::unique_ptr<DesktopWindows> MakeX11DesktopWindows(const char* display = nullptr);
}  // namespace zarvik::platform
