/*
 * Turns one fixed-size little-endian message into a ControlBlock, or refuses it and gives the
 * reason through why when the caller passed one. Size, tag and command number are checked in that
 * order, and the path field is read for a Start alone.
 */
#include "zarvik/recorder/control.h"

#include "zarvik/common/byte_order.h"

namespace zarvik::recorder {

std::optional<ControlBlock> ParseControlBlock(const std::vector<uint8_t>& data, std::string* why) {
  auto refuse = [why](const std::string& reason) -> std::optional<ControlBlock> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (data.size() != kControlBlockSize)
    return refuse("control block of " + std::to_string(data.size()) + " bytes");
  const uint16_t tag = LoadLE16(data.data());
  if (tag != kControlBlockTag) return refuse("control block tagged " + std::to_string(tag));
  ControlBlock block;
  block.frameWindow = LoadLE32(data.data() + 4);
  const uint16_t command = LoadLE16(data.data() + 8);
  // Resume's value is the upper bound, so a command numbered above it is refused until this test
  // is moved along.
  if (command > uint16_t(RecorderCommand::Resume))
    return refuse("unknown recorder command " + std::to_string(command));
  block.command = RecorderCommand(command);
  if (block.command != RecorderCommand::Start) return block;

  const uint8_t* field = data.data() + kControlPathOffset;
  const size_t fieldSize = kControlBlockSize - kControlPathOffset;
  size_t length = 0;
  while (length < fieldSize && field[length] != 0) ++length;
  // The scan ends with the field, so a path needs its zero byte inside it and holds at most
  // fieldSize - 1 bytes.
  if (length == fieldSize) return refuse("start path not terminated");
  if (length == 0) return refuse("start without a path");
  block.path.assign(reinterpret_cast<const char*>(field), length);
  // A viewer built for Windows separates folders with backslashes; nobody
  // names a recording with one, so they are folder separators here too.
  for (char& c : block.path)
    if (c == '\\') c = '/';
  return block;
}

}  // namespace zarvik::recorder
