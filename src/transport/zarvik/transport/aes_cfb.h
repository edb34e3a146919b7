// AES-128 in CFB mode with full-block (128-bit) feedback, one direction.  The
// object keeps its key schedule, so restarting from the IV for the next
// message costs no allocation and no new key expansion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace CryptoPP {
class SymmetricCipher;
}

namespace zarvik::transport {

class AesCfb {
 public:
  static constexpr size_t kKeySize = 16;
  static constexpr size_t kIvSize = 16;
  enum class Direction { kEncrypt, kDecrypt };

  explicit AesCfb(Direction direction);
  ~AesCfb();
  AesCfb(const AesCfb&) = delete;
  AesCfb& operator=(const AesCfb&) = delete;

  // Keys the cipher and starts it at the IV.
  void SetKey(const uint8_t* key, const uint8_t* iv);
  // Back to the state right after SetKey: the next byte is the first of a new
  // message.
  void Restart();
  // Continues the current message.  in and out may be the same buffer.
  void Process(const uint8_t* in, uint8_t* out, size_t length);

 private:
  std::unique_ptr<CryptoPP::SymmetricCipher> m_cipher;
  uint8_t m_iv[kIvSize] = {};
};

}  // namespace zarvik::transport
