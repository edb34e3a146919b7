// Single DES (FIPS 46-3), electronic codebook mode.  Used for the enciphered
// stored values, the answer to the host's authentication challenge and the
// NTLM responses.  Obsolete as a cipher, kept because those formats are fixed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zarvik::transport {

class Des {
 public:
  static constexpr size_t kBlockSize = 8;
  using Key = std::array<uint8_t, 8>;

  // The key's bit 1 is the most significant bit of its first byte, as in
  // FIPS 46-3; the parity bits (the lowest bit of every byte) are ignored.
  explicit Des(const uint8_t* key);

  void EncryptBlock(const uint8_t* in, uint8_t* out) const;
  void DecryptBlock(const uint8_t* in, uint8_t* out) const;
  // Whole blocks only: false (and nothing written) when length is not a
  // multiple of 8.  in and out may be the same buffer.
  bool EncryptEcb(const uint8_t* in, uint8_t* out, size_t length) const;
  bool DecryptEcb(const uint8_t* in, uint8_t* out, size_t length) const;

 private:
  uint64_t Crypt(uint64_t block, bool decrypt) const;

  uint64_t m_subkeys[16];  // 48-bit round keys
};

// Each byte with its bit order reversed (bit 0 <-> bit 7 ...).  The stored
// values and the authentication challenge take their DES key this way: the
// least significant bit of each key byte is DES key bit 1.
Des::Key ReverseKeyBits(const uint8_t* key);

// A password as such a key: its first 8 bytes, zero-padded, each reversed.
Des::Key ReversedBitKeyFromText(std::string_view text);

}  // namespace zarvik::transport
