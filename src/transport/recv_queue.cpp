/*
 * Byte ring buffer in which incoming data is first staged behind the committed bytes and becomes
 * readable when CommitStaged moves m_write over it. Put does both steps for a caller's buffer,
 * while StageArea, Stage and CommitStaged let a caller write straight into the ring. Positions
 * wrap modulo the capacity, so a run of bytes may lie in two pieces.
 */
#include "zarvik/transport/recv_queue.h"

#include <algorithm>
#include <cstring>

namespace zarvik::transport {

RecvQueue::RecvQueue(size_t capacity) : m_buffer(std::max<size_t>(capacity, 2)) {}

// All or nothing: without room for the whole length, nothing is copied. The loop runs again when
// the free space wraps past the end of the storage.
bool RecvQueue::Put(const void* data, size_t length) {
  if (length > Free()) return false;
  size_t n;
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    uint8_t* area = StageArea(&n);
    n = std::min(n, length);
    std::memcpy(area, p, n);
    Stage(n);
    p += n;
    length -= n;
  }
  CommitStaged();
  return true;
}

// Copies in two parts when the data wraps: with capacity 8 and m_read 6, a read of 4 takes 2 bytes
// from the end and 2 from the start, and leaves m_read at 2.
bool RecvQueue::Get(void* data, size_t length, bool peek) {
  if (length > Held()) return false;
  auto* out = static_cast<uint8_t*>(data);
  size_t first = std::min(length, capacity() - m_read);
  std::memcpy(out, m_buffer.data() + m_read, first);
  std::memcpy(out + first, m_buffer.data(), length - first);
  if (!peek) m_read = (m_read + length) % capacity();
  return true;
}

const uint8_t* RecvQueue::Front(size_t* contiguous) const {
  *contiguous = std::min(Held(), capacity() - m_read);
  return m_buffer.data() + m_read;
}

void RecvQueue::Drop(size_t n) { m_read = (m_read + std::min(n, Held())) % capacity(); }

void RecvQueue::Grow() {
  // Staged bytes move along with the held ones; they land right behind the new m_write, so
  // m_staged stays valid unchanged.
  size_t keep = Held() + m_staged;
  std::vector<uint8_t> bigger(capacity() * 2);
  size_t first = std::min(keep, capacity() - m_read);
  std::memcpy(bigger.data(), m_buffer.data() + m_read, first);
  std::memcpy(bigger.data() + first, m_buffer.data(), keep - first);
  // Must be read before the swap and the index changes below.
  size_t held = Held();
  m_buffer.swap(bigger);
  m_read = 0;
  m_write = held;
}

uint8_t* RecvQueue::StageArea(size_t* contiguous) {
  size_t pos = (m_write + m_staged) % capacity();
  *contiguous = std::min(Free(), capacity() - pos);
  return m_buffer.data() + pos;
}

void RecvQueue::Stage(size_t length) { m_staged += length; }

void RecvQueue::CommitStaged() {
  m_write = (m_write + m_staged) % capacity();
  m_staged = 0;
}

}  // namespace zarvik::transport
