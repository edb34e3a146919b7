/*
 * Checks the texts for byte counts at the limits between units, where the decimals grow from two
 * to four.
 */
#include "zarvik/common/byte_count.h"

#include <gtest/gtest.h>

namespace zarvik {
namespace {

TEST(FormatByteCountTest, EachRangeCutsItsDecimals) {
  // A limit itself keeps the smaller unit: 1024 stays in bytes, while 1025 becomes 1.00 Kb, as 1 *
  // 100 / 1024 = 0.
  const struct {
    uint64_t value;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},
      {1024, "1024 bytes"},
      {1025, "1.00 Kb"},
      {1536, "1.50 Kb"},
      {2047, "1.99 Kb"},  // 1023 * 100 / 1024 = 99: cut, not rounded up
      {1048576, "1024.00 Kb"},
      {1048577, "1.000 Mb"},
      {1073741824, "1024.000 Mb"},
      {1073741825, "1.0000 Gb"},
      {5ull * 1073741824 + 536870912, "5.5000 Gb"},
      {uint64_t(1) << 40, "1024.0000 Gb"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatByteCount(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace zarvik
