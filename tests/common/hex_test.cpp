/*
 * Checks hex text in both directions, then the byte writer and the loaders against one
 * hand-written layout.
 */
#include "zarvik/common/hex.h"

#include <gtest/gtest.h>

#include "zarvik/common/byte_order.h"

namespace zarvik {
namespace {

TEST(Hex, EncodesUpperCaseAndDecodesEitherCase) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(HexEncodeUpper(bytes, sizeof bytes), "000FA5FF");
  auto back = HexDecode("000fA5Ff");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::vector<uint8_t>(bytes, bytes + 4));
}

TEST(Hex, RejectsOddLengthAndNonDigits) {
  // Two digits make a byte, so three cannot be decoded.
  EXPECT_FALSE(HexDecode("ABC"));
  EXPECT_FALSE(HexDecode("0G"));
}

TEST(ByteOrder, WriterLaysOutFieldsInTheirOrder) {
  ByteWriter w;
  // FixedText fills 4 bytes but keeps the last for a zero, so "abcdef" leaves abc.
  w.U8(1).BE16(0x0203).BE32(0x04050607).LE16(0x0908).LE32(0x0d0c0b0a).FixedText("abcdef", 4);
  const std::vector<uint8_t> expected = {1,    2,    3,    4,    5,   6,   7,   8, 9,
                                         0x0a, 0x0b, 0x0c, 0x0d, 'a', 'b', 'c', 0};
  EXPECT_EQ(w.bytes(), expected);
  EXPECT_EQ(LoadBE32(expected.data() + 3), 0x04050607u);
  // The LE32 field starts at 1 + 2 + 4 + 2 = 9.
  EXPECT_EQ(LoadLE32(expected.data() + 9), 0x0d0c0b0au);
}

TEST(ByteOrder, FixedTextReadStopsAtFieldEnd) {
  const uint8_t field[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(ReadFixedText(field, 4), "abcd");
  const uint8_t shorter[4] = {'a', 0, 'c', 'd'};
  EXPECT_EQ(ReadFixedText(shorter, 4), "a");
}

}  // namespace
}  // namespace zarvik
