// Circular byte queue holding decrypted frame data until a reader takes it.
// Capacity C holds at most C - 1 bytes.  A put that does not fit and a get of
// more than is held both fail and change nothing; Grow doubles the capacity
// keeping the bytes in order.  The queue never shrinks.
//
// Besides whole puts, bytes can be staged: written after the held bytes but
// invisible to Get until committed, so a frame that is still arriving (or that
// never completes) is never handed out in part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarvik::transport {

class RecvQueue {
 public:
  static constexpr size_t kInitialCapacity = 50000;

  explicit RecvQueue(size_t capacity = kInitialCapacity);

  size_t capacity() const { return m_buffer.size(); }
  size_t Held() const { return (m_write + capacity() - m_read) % capacity(); }
  size_t Staged() const { return m_staged; }
  // Bytes that can still be put or staged without growing.
  size_t Free() const { return capacity() - 1 - Held() - m_staged; }

  bool Put(const void* data, size_t length);
  // Copies `length` bytes out; a peek leaves them in the queue.
  bool Get(void* data, size_t length, bool peek);
  void Grow();
  // The held bytes from the oldest on, as far as they lie in one piece
  // (*contiguous of them, 0 when none); Drop takes n of them as read.
  const uint8_t* Front(size_t* contiguous) const;
  void Drop(size_t n);

  // Where the next staged bytes go and how many fit there without wrapping
  // (at most Free()).
  uint8_t* StageArea(size_t* contiguous);
  // Marks `length` bytes written at StageArea as staged.
  void Stage(size_t length);
  void CommitStaged();
  void DropStaged() { m_staged = 0; }

 private:
  std::vector<uint8_t> m_buffer;
  size_t m_read = 0;
  size_t m_write = 0;
  size_t m_staged = 0;
};

}  // namespace zarvik::transport
