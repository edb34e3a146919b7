// The cipher and hash inner loops on the processor's AES and SHA
// instructions.  Callers check AesInstructions() / ShaInstructions() before
// calling anything else here; the portable paths live with the callers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarvik::transport::kernels {

bool AesInstructions();
bool ShaInstructions();

// SHA-256's round constants, 16-byte aligned for the vector loads.
extern const uint32_t kSha256RoundConstants[64];

// AES-128 round keys, expanded once per key.
struct AesKey128 {
  alignas(16) uint8_t round[11][16];
};
void ExpandAesKey128(const uint8_t key[16], AesKey128* out);

// CFB with 128-bit feedback over whole blocks.  `feedback` is the previous
// ciphertext block (the IV at a message's start) and is left at the last
// ciphertext block.  `in` and `out` may be the same buffer.
void CfbEncryptBlocks(const AesKey128& key, uint8_t feedback[16], const uint8_t* in, uint8_t* out,
                      size_t blocks);
void CfbDecryptBlocks(const AesKey128& key, uint8_t feedback[16], const uint8_t* in, uint8_t* out,
                      size_t blocks);
// One block of keystream: out = E(in).
void EncryptBlock(const AesKey128& key, const uint8_t in[16], uint8_t out[16]);

// SHA-256 compression of whole 64-byte blocks into `state`.
void Sha256Blocks(uint32_t state[8], const uint8_t* data, size_t blocks);

// CfbEncryptBlocks and Sha256Blocks in one pass, their instructions
// interleaved: CFB encryption waits on each block's previous one and leaves
// the AES unit mostly idle, the hash's rounds wait on each other too, so the
// two chains overlap and the hash comes almost free.  `hashData` (hashBlocks
// blocks) may lie anywhere in the plaintext `in`, but `out` must not overlap
// either of them.
void CfbEncryptBlocksHashing(const AesKey128& key, uint8_t feedback[16], const uint8_t* in,
                             uint8_t* out, size_t blocks, uint32_t state[8],
                             const uint8_t* hashData, size_t hashBlocks);

}  // namespace zarvik::transport::kernels
