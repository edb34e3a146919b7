// SHA-256 over a stream of bytes, on the processor's SHA instructions where
// it has them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarvik::transport {

class AesCfb;

class Sha256 {
 public:
  static constexpr size_t kDigestSize = 32;
  static constexpr size_t kBlockSize = 64;
  using Digest = std::array<uint8_t, kDigestSize>;
  // kPortable: plain C++ whatever the processor (to compare the two).
  enum class Engine { kBest, kPortable };

  explicit Sha256(Engine engine = Engine::kBest);

  void Update(const uint8_t* data, size_t length);
  // The digest of everything since construction or the last Final; starts
  // over afterwards.
  Digest Final();
  void Reset();

  bool accelerated() const { return accelerated_; }

 private:
  // The cipher hashes whole blocks of what it encrypts in the same pass.
  friend class AesCfb;
  // Bytes still wanted to complete the pending block (0 when none is).
  size_t ToBlockBoundary() const { return pending_ ? kBlockSize - pending_ : 0; }
  void CountWholeBlocks(size_t blocks) { total_ += uint64_t(blocks) * kBlockSize; }
  void Compress(const uint8_t* data, size_t blocks);

  uint32_t state_[8];
  uint8_t block_[kBlockSize];
  size_t pending_ = 0;  // bytes in block_
  uint64_t total_ = 0;  // bytes hashed
  bool accelerated_;
};

}  // namespace zarvik::transport
