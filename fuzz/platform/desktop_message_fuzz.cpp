// Events and data blocks from other programs on the display: the first 32
// bytes are an X event, the next five choose how the block property looks
// (type, format, bytes after), the rest is the property's value.  Whatever
// arrives, decoding must not read out of bounds, a block taken must be
// exactly the announced one, and a decoded event must encode back to itself.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "zarvik/common/byte_order.h"
#include "zarvik/platform/desktop_wire.h"

using namespace zarvik::platform;
using namespace zarvik::platform::desktop_wire;

namespace {

const WireAtoms kAtoms{0x1A0, 0x1A1, 0x1A2};

template <typename T>
void CheckRoundTrip(const T& value, Decoded::Kind kind, T Decoded::*member) {
  xcb_client_message_event_t e = Encode(kAtoms, value);
  Decoded again = Decode(kAtoms, &e, sizeof e);
  if (again.kind != kind || !(again.*member == value)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Decoded d = Decode(kAtoms, data, size);
  if (size < 32 && d.kind != Decoded::kNotOurs) abort();
  if (d.kind == Decoded::kMessage) CheckRoundTrip(d.message, Decoded::kMessage, &Decoded::message);
  if (d.kind == Decoded::kReply) CheckRoundTrip(d.reply, Decoded::kReply, &Decoded::reply);

  WireCopyData announced = d.copyData;
  if (d.kind != Decoded::kCopyData && size >= 8) announced.size = zarvik::LoadLE32(data + 4);
  if (d.kind == Decoded::kCopyData) {
    if (announced.size > DesktopWindows::kMaxCopyData) abort();
    CheckRoundTrip(announced, Decoded::kCopyData, &Decoded::copyData);
  }
  if (size >= 37) {
    PropertyRead read;
    read.type = data[32] & 1 ? kAtoms.copyData : data[32];
    read.format = data[33] & 1 ? 8 : data[33];
    read.bytesAfter = data[34] & 1 ? 0 : zarvik::LoadLE16(data + 35);
    read.value = data + 37;
    read.length = size - 37;
    std::string problem;
    auto block = ParseBlockProperty(kAtoms, announced, read, &problem);
    if (block) {
      if (block->data.size() != announced.size || block->id != announced.id) abort();
      if (block->from != zarvik::LoadLE32(read.value)) abort();
      if (!std::equal(block->data.begin(), block->data.end(), read.value + kBlockHeader)) abort();
    } else if (problem.empty()) {
      abort();
    }
  }

  // Titles of other programs' windows are bytes of any kind.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string clean = SanitizeUtf8(bytes);
  if (SanitizeUtf8(clean) != clean) abort();
  std::string latin = Latin1ToUtf8(bytes);
  if (SanitizeUtf8(latin) != latin || Utf8ToLatin1(latin) != bytes) abort();
  return 0;
}
