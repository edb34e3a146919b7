#include "zarvik/transport/aes_cfb.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <cstring>

namespace zarvik::transport {

AesCfb::AesCfb(Direction direction) {
  if (direction == Direction::kEncrypt) {
    m_cipher = std::make_unique<CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption>();
  } else {
    m_cipher = std::make_unique<CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption>();
  }
  // A usable all-zero key until the real one is set, so Process is never
  // called on an unkeyed object.
  uint8_t zero[kKeySize] = {};
  SetKey(zero, zero);
}

AesCfb::~AesCfb() = default;

void AesCfb::SetKey(const uint8_t* key, const uint8_t* iv) {
  std::memcpy(m_iv, iv, kIvSize);
  m_cipher->SetKeyWithIV(key, kKeySize, m_iv, kIvSize);
}

void AesCfb::Restart() { m_cipher->Resynchronize(m_iv, kIvSize); }

void AesCfb::Process(const uint8_t* in, uint8_t* out, size_t length) {
  if (length > 0) m_cipher->ProcessData(out, in, length);
}

}  // namespace zarvik::transport
