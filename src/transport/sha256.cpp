/*
 * Computes SHA-256 over data that arrives in pieces of any size. Update compresses full 64-byte
 * blocks straight from the input and keeps the remainder in block_, and Final adds the padding,
 * returns the digest and resets the object for the next message. Compress sends blocks to the
 * processor's SHA instructions or to the portable code, and both work on the same state_.
 */
#include "zarvik/transport/sha256.h"

#include <algorithm>
#include <cstring>

#include "crypto_kernels.h"

namespace zarvik::transport {
namespace {

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must lie between 1 and 31: with 0 the left shift would be by 32, which is undefined.
constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void PortableBlocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(data[4 * i]) << 24 | uint32_t(data[4 * i + 1]) << 16 |
             uint32_t(data[4 * i + 2]) << 8 | data[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                          kernels::kSha256RoundConstants[i] + w[i];
      const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order matters: each variable takes its neighbour's old value before that is
      // overwritten, and a comes last.
      h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
  }
}

}  // namespace

Sha256::Sha256(Engine engine)
    : accelerated_(engine == Engine::kBest && kernels::ShaInstructions()) {
  Reset();
}

void Sha256::Reset() {
  std::memcpy(state_, kInitial, sizeof state_);
  pending_ = 0;
  total_ = 0;
}

void Sha256::Compress(const uint8_t* data, size_t blocks) {
  if (accelerated_) {
    kernels::Sha256Blocks(state_, data, blocks);
  } else {
    PortableBlocks(state_, data, blocks);
  }
}

// Between calls pending_ stays below 64. With 10 bytes pending, 150 new ones first fill the block
// with 54, then one block is compressed directly and 32 stay pending.
void Sha256::Update(const uint8_t* data, size_t length) {
  if (length == 0) return;
  total_ += length;
  if (pending_ > 0) {
    const size_t take = std::min(length, kBlockSize - pending_);
    std::memcpy(block_ + pending_, data, take);
    pending_ += take;
    data += take;
    length -= take;
    // Going on with a block that is not full would reset pending_ to 0 and lose the bytes gathered
    // so far.
    if (pending_ < kBlockSize) return;
    Compress(block_, 1);
    pending_ = 0;
  }
  if (length >= kBlockSize) {
    Compress(data, length / kBlockSize);
    data += length / kBlockSize * kBlockSize;
    length %= kBlockSize;
  }
  std::memcpy(block_, data, length);
  pending_ = length;
}

Sha256::Digest Sha256::Final() {
  const uint64_t bits = total_ * 8;
  block_[pending_++] = 0x80;
  // The length needs the last 8 bytes. A 55-byte message gives pending_ 56 and fits in one block;
  // 56 bytes give 57, so this block is zero-filled and the length goes into another.
  if (pending_ > kBlockSize - 8) {
    std::memset(block_ + pending_, 0, kBlockSize - pending_);
    Compress(block_, 1);
    pending_ = 0;
  }
  std::memset(block_ + pending_, 0, kBlockSize - 8 - pending_);
  for (int i = 0; i < 8; ++i) block_[kBlockSize - 1 - i] = uint8_t(bits >> (8 * i));
  Compress(block_, 1);
  Digest out;
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) out[4 * i + k] = uint8_t(state_[i] >> (24 - 8 * k));
  Reset();
  return out;
}

}  // namespace zarvik::transport
