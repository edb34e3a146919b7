/*
 * Decodes two inputs of the recorder: a fixed-size little-endian control block and a window number
 * written as text. Both parsers return nothing instead of a partly filled result. The block is
 * checked for size, then tag, then command, and its path is read only for Start.
 */
#include "zarvik/recorder/control.h"

#include "zarvik/common/byte_order.h"

namespace zarvik::recorder {

std::optional<ControlBlock> ParseControlBlock(const std::vector<uint8_t>& data, std::string* why) {
  auto refuse = [why](const std::string& reason) -> std::optional<ControlBlock> {
    if (why) *why = reason;
    return std::nullopt;
  };
  // The exact size comes first because the loads at fixed offsets below rely on it.
  if (data.size() != kControlBlockSize)
    return refuse("control block of " + std::to_string(data.size()) + " bytes");
  const uint16_t tag = LoadLE16(data.data());
  if (tag != kControlBlockTag) return refuse("control block tagged " + std::to_string(tag));
  ControlBlock block;
  block.frameWindow = LoadLE32(data.data() + 4);
  const uint16_t command = LoadLE16(data.data() + 8);
  if (command > uint16_t(RecorderCommand::Resume))
    return refuse("unknown recorder command " + std::to_string(command));
  block.command = RecorderCommand(command);
  // Other commands leave the path empty, and their path bytes are not looked at.
  if (block.command != RecorderCommand::Start) return block;

  const uint8_t* field = data.data() + kControlPathOffset;
  const size_t fieldSize = kControlBlockSize - kControlPathOffset;
  size_t length = 0;
  while (length < fieldSize && field[length] != 0) ++length;
  if (length == fieldSize) return refuse("start path not terminated");
  if (length == 0) return refuse("start without a path");
  block.path.assign(reinterpret_cast<const char*>(field), length);
  // A viewer built for Windows separates folders with backslashes; nobody
  // names a recording with one, so they are folder separators here too.
  for (char& c : block.path)
    if (c == '\\') c = '/';
  return block;
}

std::optional<uint32_t> ParseFrameWindow(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // Ten digits are enough for 4294967295, and even ten hex digits fit the 64-bit value, so the
  // range check after the loop sees the true number. "0x1A" gives 1 * 16 + 10 = 26; a bare "0x"
  // counts as decimal and is refused at the x.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * (hex ? 16 : 10) + uint64_t(digit);
  }
  if (value == 0 || value > 0xFFFFFFFFu) return std::nullopt;
  return uint32_t(value);
}

}  // namespace zarvik::recorder
