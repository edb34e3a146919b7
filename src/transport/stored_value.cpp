/*
 * Converts short texts to and from a 16-byte block enciphered with DES in ECB mode, under a key
 * taken from the build configuration.
 */
#include "zarvik/transport/stored_value.h"

#include <algorithm>
#include <cstring>

#include "zarvik/build_config.h"
#include "zarvik/common/hex.h"
#include "zarvik/transport/des.h"

namespace zarvik::transport {
namespace {

Des StoredValueCipher() {
  uint8_t raw[8] = {};
  if (auto key = HexDecode(build::kStoredValueKeyHex); key && key->size() == 8)
    std::copy(key->begin(), key->end(), raw);
  Des::Key reversed = ReverseKeyBits(raw);
  return Des(reversed.data());
}

}  // namespace

// Shorter input is padded with zeros and bytes past 16 are ignored. The text ends at the first
// zero byte, at maxChars or at 16.
std::string DecipherStoredValue(const uint8_t* data, size_t size, size_t maxChars) {
  uint8_t block[16] = {};
  std::memcpy(block, data, std::min<size_t>(size, 16));
  StoredValueCipher().DecryptEcb(block, block, 16);
  size_t n = 0;
  while (n < 16 && n < maxChars && block[n] != 0) ++n;
  std::string text(reinterpret_cast<const char*>(block), n);
  std::fill(std::begin(block), std::end(block), 0);
  return text;
}

// Text beyond 16 bytes is cut off; exactly 16 leaves no zero byte, which DecipherStoredValue
// allows for.
std::vector<uint8_t> EncipherStoredValue(const std::string& text) {
  std::vector<uint8_t> block(16, 0);
  std::memcpy(block.data(), text.data(), std::min<size_t>(text.size(), 16));
  StoredValueCipher().EncryptEcb(block.data(), block.data(), 16);
  return block;
}

}  // namespace zarvik::transport
