#include "zarvik/transport/aes_cfb.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <algorithm>
#include <cstring>

#include "crypto_kernels.h"
#include "zarvik/transport/sha256.h"

namespace zarvik::transport {

struct AesCfb::Fast {
  kernels::AesKey128 key;
  uint8_t feedback[16];   // the ciphertext block that feeds the next keystream
  uint8_t keystream[16];  // the current block's, while it is partly used
  size_t used = 16;       // keystream bytes used; 16: a block boundary
};

AesCfb::AesCfb(Direction direction, Engine engine) : m_direction(direction) {
  if (engine == Engine::kBest && kernels::AesInstructions()) {
    m_fast = std::make_unique<Fast>();
  } else if (direction == Direction::kEncrypt) {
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
  if (m_fast) {
    kernels::ExpandAesKey128(key, &m_fast->key);
    Restart();
  } else {
    m_cipher->SetKeyWithIV(key, kKeySize, m_iv, kIvSize);
  }
}

void AesCfb::Restart() {
  if (m_fast) {
    std::memcpy(m_fast->feedback, m_iv, kIvSize);
    m_fast->used = 16;
  } else {
    m_cipher->Resynchronize(m_iv, kIvSize);
  }
}

void AesCfb::Process(const uint8_t* in, uint8_t* out, size_t length) {
  if (length == 0) return;
  if (!m_fast) {
    m_cipher->ProcessData(out, in, length);
    return;
  }
  Fast& f = *m_fast;
  const bool encrypt = m_direction == Direction::kEncrypt;
  // Bytes within a block go one at a time; the ciphertext byte is what
  // feeds back either way.
  auto bytes = [&](size_t n) {
    for (; n > 0; --n, ++in, ++out, ++f.used) {
      const uint8_t x = *in;
      const uint8_t y = uint8_t(x ^ f.keystream[f.used]);
      f.feedback[f.used] = encrypt ? y : x;
      *out = y;
    }
  };
  if (f.used < 16) {
    const size_t n = std::min(length, 16 - f.used);
    bytes(n);
    length -= n;
  }
  if (const size_t blocks = length / 16) {
    if (encrypt) {
      kernels::CfbEncryptBlocks(f.key, f.feedback, in, out, blocks);
    } else {
      kernels::CfbDecryptBlocks(f.key, f.feedback, in, out, blocks);
    }
    in += 16 * blocks;
    out += 16 * blocks;
    length %= 16;
  }
  if (length > 0) {
    kernels::EncryptBlock(f.key, f.feedback, f.keystream);
    f.used = 0;
    bytes(length);
  }
}

void AesCfb::ProcessHashing(const uint8_t* in, uint8_t* out, size_t length, size_t hashFrom,
                            Sha256& hash) {
  hashFrom = std::min(hashFrom, length);
  const bool encrypt = m_direction == Direction::kEncrypt;
  // Decryption runs eight blocks side by side and keeps the processor's
  // vector units as busy as the hash would: the two gain nothing from
  // running interleaved, so they run one after the other.
  if (!m_fast || !hash.accelerated() || !encrypt) {
    if (encrypt) hash.Update(in + hashFrom, length - hashFrom);
    Process(in, out, length);
    if (!encrypt) hash.Update(out + hashFrom, length - hashFrom);
    return;
  }
  EncryptHashing(in, out, length, hashFrom, hash);
}

void AesCfb::EncryptHashing(const uint8_t* in, uint8_t* out, size_t length, size_t hashFrom,
                            Sha256& hash) {
  const uint8_t* hashed = in + hashFrom;
  size_t hashLength = length - hashFrom;
  // The hash's pending block and the cipher's started block are completed
  // on their own; the whole blocks of both then go through together.
  const size_t top = std::min(hash.ToBlockBoundary(), hashLength);
  hash.Update(hashed, top);
  hashed += top;
  hashLength -= top;
  if (m_fast->used < 16) {
    const size_t n = std::min(length, 16 - m_fast->used);
    Process(in, out, n);
    in += n;
    out += n;
    length -= n;
  }
  const size_t blocks = length / 16, hashBlocks = hashLength / Sha256::kBlockSize;
  kernels::CfbEncryptBlocksHashing(m_fast->key, m_fast->feedback, in, out, blocks, hash.state_,
                                   hashed, hashBlocks);
  hash.CountWholeBlocks(hashBlocks);
  hash.Update(hashed + hashBlocks * Sha256::kBlockSize, hashLength % Sha256::kBlockSize);
  Process(in + 16 * blocks, out + 16 * blocks, length % 16);
}

}  // namespace zarvik::transport
