/*
 * Grows a byte buffer without keeping its contents. A size already exceeded returns at once, one
 * over the limit throws, and otherwise a zeroed block of n + 256 bytes takes its place.
 */
#include "zarvik/protocol/limits.h"

#include <new>

#include "zarvik/common/log.h"
#include "zarvik/session/exceptions.h"

namespace zarvik::protocol {

void GrowBuffer(std::vector<uint8_t>& buf, size_t n, const char* failure, const char* logLine) {
  if (buf.size() > n) return;
  if (n > kMaxBufferSize) {
    Log::Get().Print(0, "Refusing a buffer of %zu bytes\n", n);
    throw ErrorException(failure);
  }
  try {
    std::vector<uint8_t> fresh(n + 256);
    buf.swap(fresh);
  } catch (const std::bad_alloc&) {
    throw ErrorException(failure);
  }
  Log::Get().Print(4, logLine, int(buf.size()));
}

}  // namespace zarvik::protocol
