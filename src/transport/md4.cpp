/*
 * Computes the 16-byte MD4 digest of a byte range held in memory. Md4 feeds each whole 64-byte
 * block to Block, then pads the remainder in a local buffer and sends it the same way. Blocks must
 * go in order, because the four state words left by one are the starting point of the next.
 */
#include "zarvik/transport/md4.h"

#include <cstring>
#include <vector>

#include "zarvik/common/byte_order.h"

namespace zarvik::transport {
namespace {

// s must stay within 1 to 31, since a shift by 32 is undefined; the tables below use 3 to 19.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }
// Each bit of x selects the bit of y (1) or z (0).
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
// Bitwise majority of the three words.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

void Block(uint32_t state[4], const uint8_t* p) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(p + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  static constexpr int kS1[4] = {3, 7, 11, 19};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = Rotl(a + F(b, c, d) + x[i], kS1[i % 4]);
    // The registers shift by one place per step, so after 16 steps each name is back in its own
    // role.
    a = d, d = c, c = b, b = t;
  }
  static constexpr int kK2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int kS2[4] = {3, 5, 9, 13};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = Rotl(a + G(b, c, d) + x[kK2[i]] + 0x5A827999u, kS2[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  static constexpr int kK3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  static constexpr int kS3[4] = {3, 9, 11, 15};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = Rotl(a + H(b, c, d) + x[kK3[i]] + 0x6ED9EBA1u, kS3[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  // The block's input state is added back in, which chains the blocks.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

std::array<uint8_t, 16> Md4(const void* data, size_t size) {
  uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  const auto* p = static_cast<const uint8_t*>(data);
  size_t full = size / 64;
  for (size_t i = 0; i < full; ++i) Block(state, p + 64 * i);
  // Padding: a one bit, zeros, then the bit length, little-endian.
  uint8_t tail[128] = {};
  size_t rest = size % 64;
  std::memcpy(tail, p + 64 * full, rest);
  tail[rest] = 0x80;
  // The marker byte and 8 length bytes must fit after the data: 55 left-over bytes fill 64
  // exactly, 56 need a second block.
  size_t tailSize = rest < 56 ? 64 : 128;
  StoreLE64(tail + tailSize - 8, uint64_t(size) * 8);
  for (size_t off = 0; off < tailSize; off += 64) Block(state, tail + off);
  std::array<uint8_t, 16> out;
  for (int i = 0; i < 4; ++i) StoreLE32(out.data() + 4 * i, state[i]);
  return out;
}

}  // namespace zarvik::transport
