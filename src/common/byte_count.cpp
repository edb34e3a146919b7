/*
 * Turns a byte count into display text, with two, three or four decimals as the unit grows, cut
 * off rather than rounded.
 */
#include "zarvik/common/byte_count.h"

#include <cinttypes>

#include "zarvik/common/format.h"

namespace zarvik {

std::string FormatByteCount(uint64_t value) {
  constexpr uint64_t kKb = 1024, kMb = kKb * 1024, kGb = kMb * 1024;
  // Upper limits are inclusive: 1024 stays "1024 bytes", while 1536 becomes "1.50 Kb".
  if (value <= kKb) return StringPrintf("%" PRIu64 " bytes", value);
  if (value <= kMb)
    return StringPrintf("%" PRIu64 ".%2.2" PRIu64 " Kb", value / kKb, (value % kKb) * 100 / kKb);
  if (value <= kGb)
    return StringPrintf("%" PRIu64 ".%3.3" PRIu64 " Mb", value / kMb, (value % kMb) * 1000 / kMb);
  return StringPrintf("%" PRIu64 ".%4.4" PRIu64 " Gb", value / kGb, (value % kGb) * 10000 / kGb);
}

}  // namespace zarvik
