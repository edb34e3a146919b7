/*
 * Runs AES-128 in CFB mode and SHA-256 block compression with the processor's AES and SHA
 * instructions, on whole blocks only. A raw key is expanded once into round keys, and each cipher
 * call then copies these into local vectors before its loop. Chaining state (the CFB feedback
 * block, the eight hash words) belongs to the caller: it is loaded on entry, kept in registers
 * through the loop and written back at the end, so a long message can be split over several calls
 * made in order. Encryption has to go block by block, decryption runs eight blocks at once, and
 * one entry point interleaves encryption with hashing.
 */
#include "crypto_kernels.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>

// Each function carries the instruction sets it uses, so the rest of the
// program stays built for the baseline processor; the callers pick these only
// where the processor has them.
#define ZARVIK_AES __attribute__((target("aes,sse4.1")))
#define ZARVIK_SHA __attribute__((target("sha,ssse3,sse4.1")))
// The combined function inlines both AES and SHA helpers, and an always_inline helper can only be
// inlined where the caller's target has all of its instruction sets, so this is the union of the
// two sets above.
#define ZARVIK_AES_SHA __attribute__((target("aes,sha,ssse3,sse4.1")))
#define ZARVIK_INLINE inline __attribute__((always_inline))

namespace zarvik::transport::kernels {

alignas(16) const uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

bool AesInstructions() {
  // The static is initialised once, on the first call, and that initialisation is thread-safe;
  // later calls only read the stored answer.
  static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  return has;
}

bool ShaInstructions() {
  // Asked of CPUID itself (leaf 7, EBX bit 29): not every compiler's
  // __builtin_cpu_supports knows "sha".
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid_count returns 0 if the processor has no leaf 7, and the && then stops before b
    // is looked at. SSSE3 and SSE4.1 are required too because the SHA helpers use byte shuffles,
    // alignr and blends.
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29)) != 0 &&
           __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
  }();
  return has;
}

namespace {

// ---------------------------------------------------------------------------
// AES-128

template <int Rcon>
ZARVIK_AES ZARVIK_INLINE __m128i NextRoundKey(__m128i key) {
  // The top word of the assist result is the key's last word rotated, put through the S-box and
  // XORed with Rcon; 0xFF copies it to all four lanes. Rcon is a template parameter because the
  // instruction takes it as an immediate.
  __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(key, Rcon), 0xFF);
  // Three shift-and-XOR steps build running XORs: (w0, w1, w2, w3) becomes (w0, w0^w1, w0^w1^w2,
  // w0^w1^w2^w3), which is the key schedule's word-to-word chaining without a loop.
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, assist);
}

struct RoundKeys {
  __m128i k[11];
};

// The loads are aligned ones and rely on AesKey128's alignas(16). Working from a local copy also
// means that stores through a uint8_t output pointer can't force the keys to be read again.
ZARVIK_AES ZARVIK_INLINE RoundKeys Load(const AesKey128& key) {
  RoundKeys r;
  for (int i = 0; i < 11; ++i)
    r.k[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(key.round[i]));
  return r;
}

ZARVIK_AES ZARVIK_INLINE __m128i Rounds1To9(const RoundKeys& r, __m128i x) {
  x = _mm_aesenc_si128(x, r.k[1]);
  x = _mm_aesenc_si128(x, r.k[2]);
  x = _mm_aesenc_si128(x, r.k[3]);
  x = _mm_aesenc_si128(x, r.k[4]);
  x = _mm_aesenc_si128(x, r.k[5]);
  x = _mm_aesenc_si128(x, r.k[6]);
  x = _mm_aesenc_si128(x, r.k[7]);
  x = _mm_aesenc_si128(x, r.k[8]);
  return _mm_aesenc_si128(x, r.k[9]);
}

// One CFB encryption step.  `x` is the previous ciphertext block already
// XORed with round key 0, and so is the result: the last round's key, the
// plaintext and round key 0 are folded into one operand that does not depend
// on the chain, which leaves ten AES instructions and nothing else on it.
ZARVIK_AES ZARVIK_INLINE __m128i CfbEncryptStep(const RoundKeys& r, __m128i fold, __m128i x,
                                                const uint8_t* in, uint8_t* out) {
  const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  // aesenclast ends with a plain XOR of its key operand, so the result is E(prev) ^ k0 ^ p, that
  // is, the new ciphertext block with k0 already applied, ready for the next step. Only the stored
  // copy has k0 taken off again.
  x = _mm_aesenclast_si128(Rounds1To9(r, x), _mm_xor_si128(fold, p));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(x, r.k[0]));
  return x;
}

// ---------------------------------------------------------------------------
// SHA-256

// The SHA instructions keep the eight words as ABEF and CDGH.
struct ShaState {
  // The names give the lanes from highest to lowest: A is in the top 32 bits of abef, F in the
  // lowest.
  __m128i abef, cdgh;
};

// Variable names read from the highest lane down, so state[0], which is A, is the last letter of
// dcba. StoreState is the exact inverse, so a load and store with no blocks between leaves the
// state unchanged.
ZARVIK_SHA ZARVIK_INLINE ShaState LoadState(const uint32_t state[8]) {
  const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  return {_mm_alignr_epi8(cdab, efgh, 8), _mm_blend_epi16(efgh, cdab, 0xF0)};
}

ZARVIK_SHA ZARVIK_INLINE void StoreState(const ShaState& s, uint32_t state[8]) {
  const __m128i feba = _mm_shuffle_epi32(s.abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(s.cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

ZARVIK_SHA ZARVIK_INLINE void ShaBlock(ShaState& s, const uint8_t* data) {
  // SHA-256 reads its words big-endian, so the bytes of each 32-bit lane are reversed: 80 00 00 00
  // in memory becomes 0x80000000.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  const ShaState before = s;
  // w[g % 4] holds message words 4g..4g+3 of the group being worked on.
  __m128i w[4];
#pragma GCC unroll 16
  for (int g = 0; g < 16; ++g) {
    __m128i m;
    if (g < 4) {
      m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)),
                           byteSwap);
    } else {
      // Groups 4, 3, 2 and 1 back from the current one. At g = 5 the slot w[1] still holds words
      // 4..7, the oldest, and is overwritten with words 20..23 only after it has been read here.
      const __m128i w16 = w[g & 3], w12 = w[(g + 1) & 3], w8 = w[(g + 2) & 3], w4 = w[(g + 3) & 3];
      // msg1 gives w[t-16] + s0(w[t-15]) and the alignr picks out w[t-7]: for words 16..19 these
      // are words 9..12. msg2 then adds s1(w[t-2]), including for the upper two words, which
      // depend on the lower two just made.
      m = _mm_add_epi32(_mm_sha256msg1_epu32(w16, w12), _mm_alignr_epi8(w4, w8, 4));
      m = _mm_sha256msg2_epu32(m, w4);
    }
    w[g & 3] = m;
    const __m128i wk = _mm_add_epi32(
        m, _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256RoundConstants + 4 * g)));
    // Two rounds each; the old ABEF becomes the new CDGH.
    s.cdgh = _mm_sha256rnds2_epu32(s.cdgh, s.abef, wk);
    // sha256rnds2 takes its two round inputs from the low half of wk, so 0x0E moves the upper pair
    // down. The first call left the new ABEF in s.cdgh; this second one swaps the roles back, so
    // both names are right again after each group of four rounds.
    s.abef = _mm_sha256rnds2_epu32(s.abef, s.cdgh, _mm_shuffle_epi32(wk, 0x0E));
  }
  // The state from before the block is added back in, as SHA-256's compression requires; this is
  // why it was saved before the rounds.
  s.abef = _mm_add_epi32(s.abef, before.abef);
  s.cdgh = _mm_add_epi32(s.cdgh, before.cdgh);
}

}  // namespace

ZARVIK_AES void ExpandAesKey128(const uint8_t key[16], AesKey128* out) {
  __m128i k[11];
  k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  k[1] = NextRoundKey<0x01>(k[0]);
  k[2] = NextRoundKey<0x02>(k[1]);
  k[3] = NextRoundKey<0x04>(k[2]);
  k[4] = NextRoundKey<0x08>(k[3]);
  k[5] = NextRoundKey<0x10>(k[4]);
  k[6] = NextRoundKey<0x20>(k[5]);
  k[7] = NextRoundKey<0x40>(k[6]);
  k[8] = NextRoundKey<0x80>(k[7]);
  // Rcon doubles in AES's finite field, so 0x80 is followed by 0x1B (0x100 reduced by 0x11B) and
  // then 0x36.
  k[9] = NextRoundKey<0x1B>(k[8]);
  k[10] = NextRoundKey<0x36>(k[9]);
  for (int i = 0; i < 11; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(out->round[i]), k[i]);
}

ZARVIK_AES void EncryptBlock(const AesKey128& key, const uint8_t in[16], uint8_t out[16]) {
  const RoundKeys r = Load(key);
  __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), r.k[0]);
  x = _mm_aesenclast_si128(Rounds1To9(r, x), r.k[10]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
}

ZARVIK_AES void CfbEncryptBlocks(const AesKey128& key, uint8_t feedback[16], const uint8_t* in,
                                 uint8_t* out, size_t blocks) {
  const RoundKeys r = Load(key);
  const __m128i fold = _mm_xor_si128(r.k[10], r.k[0]);
  __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(feedback)), r.k[0]);
  for (size_t i = 0; i < blocks; ++i, in += 16, out += 16) x = CfbEncryptStep(r, fold, x, in, out);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback), _mm_xor_si128(x, r.k[0]));
}

namespace {

constexpr size_t kDecryptLanes = 8;

// Eight CFB decryption steps side by side: every keystream block is the
// encryption of a ciphertext block already at hand.  Loads all eight before
// storing, so `in` may be `out`.
ZARVIK_AES ZARVIK_INLINE void CfbDecrypt8(const RoundKeys& r, __m128i& prev, const uint8_t* in,
                                          uint8_t* out) {
  __m128i c[kDecryptLanes], x[kDecryptLanes];
#pragma GCC unroll 8
  for (size_t i = 0; i < kDecryptLanes; ++i) {
    c[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
    // Lane 0 continues from the block before this batch; the others use their left neighbour's
    // ciphertext, loaded one iteration earlier.
    x[i] = _mm_xor_si128(i == 0 ? prev : c[i - 1], r.k[0]);
  }
#pragma GCC unroll 9
  // All lanes go through one round before the next begins. They don't depend on each other, so the
  // processor can overlap their AES instructions instead of waiting for each result.
  for (int round = 1; round < 10; ++round) {
#pragma GCC unroll 8
    for (size_t i = 0; i < kDecryptLanes; ++i) x[i] = _mm_aesenc_si128(x[i], r.k[round]);
  }
#pragma GCC unroll 8
  for (size_t i = 0; i < kDecryptLanes; ++i) {
    // Folding the ciphertext into the last round key gives E(previous) ^ c, the plaintext, without
    // a separate XOR.
    x[i] = _mm_aesenclast_si128(x[i], _mm_xor_si128(r.k[10], c[i]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), x[i]);
  }
  // Taken from the saved copy because with `in` equal to `out` the buffer now holds plaintext.
  prev = c[kDecryptLanes - 1];
}

ZARVIK_AES ZARVIK_INLINE void CfbDecrypt1(const RoundKeys& r, __m128i& prev, const uint8_t* in,
                                          uint8_t* out) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i x = Rounds1To9(r, _mm_xor_si128(prev, r.k[0]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_aesenclast_si128(x, _mm_xor_si128(r.k[10], c)));
  prev = c;
}

}  // namespace

// CFB decryption also runs the cipher forwards, so it uses the same round keys as encryption and
// no inverse schedule.
ZARVIK_AES void CfbDecryptBlocks(const AesKey128& key, uint8_t feedback[16], const uint8_t* in,
                                 uint8_t* out, size_t blocks) {
  const RoundKeys r = Load(key);
  __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedback));
  // With 21 blocks this loop runs twice and the one below handles the remaining 5. `prev` carries
  // the chain across both, and with zero blocks the feedback is written back as it was.
  for (; blocks >= kDecryptLanes; blocks -= kDecryptLanes) {
    CfbDecrypt8(r, prev, in, out);
    in += 16 * kDecryptLanes;
    out += 16 * kDecryptLanes;
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) CfbDecrypt1(r, prev, in, out);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback), prev);
}

// Adds no padding or length; `state` must already hold the initial value or the result of earlier
// blocks.
ZARVIK_SHA void Sha256Blocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
  ShaState s = LoadState(state);
  for (; blocks > 0; --blocks, data += 64) ShaBlock(s, data);
  StoreState(s, state);
}

// Needs both AesInstructions() and ShaInstructions() to be true.
ZARVIK_AES_SHA void CfbEncryptBlocksHashing(const AesKey128& key, uint8_t feedback[16],
                                            const uint8_t* in, uint8_t* out, size_t blocks,
                                            uint32_t state[8], const uint8_t* hashData,
                                            size_t hashBlocks) {
  const RoundKeys r = Load(key);
  const __m128i fold = _mm_xor_si128(r.k[10], r.k[0]);
  __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(feedback)), r.k[0]);
  ShaState s = LoadState(state);
  // Four cipher blocks are as many bytes as one hash block.
  const size_t together = std::min(blocks / 4, hashBlocks);
  for (size_t i = 0; i < together; ++i, in += 64, out += 64, hashData += 64) {
    x = CfbEncryptStep(r, fold, x, in, out);
    x = CfbEncryptStep(r, fold, x, in + 16, out + 16);
    x = CfbEncryptStep(r, fold, x, in + 32, out + 32);
    x = CfbEncryptStep(r, fold, x, in + 48, out + 48);
    // These 64 bytes are hashed after the matching output has been stored, so an `out` overlapping
    // `hashData` could make this read ciphertext instead of plaintext.
    ShaBlock(s, hashData);
  }
  // At most one of these two loops has a long tail. With 10 cipher blocks and 3 hash blocks,
  // `together` is 2: cipher blocks 8 and 9 are done here and the third hash block below. The
  // pointers were already advanced by the joint loop.
  for (size_t i = 4 * together; i < blocks; ++i, in += 16, out += 16)
    x = CfbEncryptStep(r, fold, x, in, out);
  for (size_t i = together; i < hashBlocks; ++i, hashData += 64) ShaBlock(s, hashData);
  // x carries round key 0 between steps, so it is removed to leave the real last ciphertext block,
  // or the original feedback if there were no blocks.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback), _mm_xor_si128(x, r.k[0]));
  StoreState(s, state);
}

}  // namespace zarvik::transport::kernels
