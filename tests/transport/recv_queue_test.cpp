/*
 * Checks a byte ring with small capacities, 8 and 10, so that its indexes wrap after a few bytes.
 * The data are runs of consecutive values, so a lost, repeated or reordered byte shows as a wrong
 * value. Get's last argument chooses between peeking (true) and consuming (false). Staged bytes
 * are written straight into the area the queue hands out and become readable only on commit.
 */
#include "zarvik/transport/recv_queue.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace zarvik::transport {
namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(RecvQueueTest, HoldsCapacityMinusOneAndRefusesWithoutChange) {
  RecvQueue q(10);
  EXPECT_TRUE(q.Put(Bytes(9, 0).data(), 9));
  EXPECT_EQ(q.Held(), 9u);
  EXPECT_FALSE(q.Put(Bytes(1, 0).data(), 1));  // a 10th byte never fits
  EXPECT_EQ(q.Held(), 9u);
  // The filler value shows that a refused Get leaves the first output byte alone.
  std::vector<uint8_t> out(10, 0xEE);
  EXPECT_FALSE(q.Get(out.data(), 10, false));
  EXPECT_EQ(q.Held(), 9u);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_TRUE(q.Get(out.data(), 9, false));
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 9), Bytes(9, 0));
}

TEST(RecvQueueTest, PeekLeavesBytesAndWrapsAround) {
  RecvQueue q(10);
  std::vector<uint8_t> out(8);
  ASSERT_TRUE(q.Put(Bytes(7, 0).data(), 7));
  ASSERT_TRUE(q.Get(out.data(), 6, false));
  // Read index 6, write index 7: the next put wraps past the end.
  ASSERT_TRUE(q.Put(Bytes(8, 100).data(), 8));
  ASSERT_TRUE(q.Get(out.data(), 3, true));
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3),
            (std::vector<uint8_t>{6, 100, 101}));
  EXPECT_EQ(q.Held(), 9u);
  // Consumes the leftover 6, so the eight bytes still held are exactly 100 to 107.
  ASSERT_TRUE(q.Get(out.data(), 1, false));
  ASSERT_TRUE(q.Get(out.data(), 8, false));
  EXPECT_EQ(out, Bytes(8, 100));
  EXPECT_EQ(q.Held(), 0u);
}

TEST(RecvQueueTest, GrowDoublesAndKeepsWrappedOrder) {
  RecvQueue q(10);
  std::vector<uint8_t> out(20);
  ASSERT_TRUE(q.Put(Bytes(8, 0).data(), 8));
  ASSERT_TRUE(q.Get(out.data(), 6, false));
  ASSERT_TRUE(q.Put(Bytes(7, 50).data(), 7));  // held: 6 7 50..56, wrapped
  q.Grow();
  EXPECT_EQ(q.capacity(), 20u);
  // Nine bytes held plus ten make 19, one less than the new capacity, so this put fits only after
  // growing.
  ASSERT_TRUE(q.Put(Bytes(10, 200).data(), 10));
  ASSERT_TRUE(q.Get(out.data(), 19, false));
  std::vector<uint8_t> expected{6, 7};
  for (uint8_t b : Bytes(7, 50)) expected.push_back(b);
  for (uint8_t b : Bytes(10, 200)) expected.push_back(b);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 19), expected);
}

TEST(RecvQueueTest, StagedBytesStayHiddenUntilCommittedAndSurviveGrowth) {
  RecvQueue q(8);
  ASSERT_TRUE(q.Put(Bytes(3, 1).data(), 3));
  size_t room = 0;
  uint8_t* area = q.StageArea(&room);
  ASSERT_GE(room, 2u);
  area[0] = 42;
  area[1] = 43;
  q.Stage(2);
  EXPECT_EQ(q.Held(), 3u);
  // Staged bytes take up room although they are not held: 8 - 1 - 3 - 2 = 2.
  EXPECT_EQ(q.Free(), 2u);
  q.Grow();
  EXPECT_EQ(q.Staged(), 2u);
  q.CommitStaged();
  std::vector<uint8_t> out(5);
  ASSERT_TRUE(q.Get(out.data(), 5, false));
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 42, 43}));

  // Asks for the area again, because the growth and the commit came after the earlier pointer.
  area = q.StageArea(&room);
  area[0] = 9;
  q.Stage(1);
  q.DropStaged();
  EXPECT_EQ(q.Held(), 0u);
  // Even a peek fails, as the dropped byte never became readable.
  EXPECT_FALSE(q.Get(out.data(), 1, true));
}

}  // namespace
}  // namespace zarvik::transport
