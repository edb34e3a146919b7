// AES-128 in CFB mode with full-block (128-bit) feedback, one direction.  The
// object keeps its key schedule, so restarting from the IV for the next
// message costs no allocation and no new key expansion.  It runs on the
// processor's AES instructions where it has them, else on Crypto++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace CryptoPP {
class SymmetricCipher;
}

namespace zarvik::transport {

class Sha256;

class AesCfb {
 public:
  static constexpr size_t kKeySize = 16;
  static constexpr size_t kIvSize = 16;
  enum class Direction { kEncrypt, kDecrypt };
  // kPortable: Crypto++ whatever the processor (to compare the two).
  enum class Engine { kBest, kPortable };

  explicit AesCfb(Direction direction, Engine engine = Engine::kBest);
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
  // Processes like Process and adds the plaintext's bytes [hashFrom, length)
  // to `hash`, in one pass where the processor allows it.  Encrypting, in
  // and out must not overlap; decrypting, they may be the same buffer.
  void ProcessHashing(const uint8_t* in, uint8_t* out, size_t length, size_t hashFrom,
                      Sha256& hash);

  // On the processor's AES instructions: no buffer alignment matters then.
  bool accelerated() const { return m_fast != nullptr; }

 private:
  struct Fast;
  void EncryptHashing(const uint8_t* in, uint8_t* out, size_t length, size_t hashFrom,
                      Sha256& hash);
  Direction m_direction;
  std::unique_ptr<Fast> m_fast;
  std::unique_ptr<CryptoPP::SymmetricCipher> m_cipher;  // without AES instructions
  uint8_t m_iv[kIvSize] = {};
};

}  // namespace zarvik::transport
