/*
 * Checks how a client's ordered encoding list becomes one set of choices: a main encoding, plus
 * levels and flags read from the other entries.
 */
#include "zarvik/encoders/host_choice.h"

#include <gtest/gtest.h>

namespace zarvik::enc {
namespace {

TEST(HostChoiceTest, ViewerDefaultListPicksTightWithItsLevels) {
  // The viewer's list with its default settings.
  HostChoice c = ChooseFromSetEncodings({7, 10, 9, 8, 6, 5, 4, 2, 1, 0, -251, -27, -224, -223});
  EXPECT_EQ(c.encoding, 7);
  EXPECT_TRUE(c.copyRect);
  // Levels are offsets in a range of codes: -251 is -256 + 5, and -27 is -32 + 5.
  EXPECT_EQ(c.compressLevel, 5);
  EXPECT_EQ(c.jpegQuality, 5);
  EXPECT_EQ(c.zywrleLevel, 2);
  EXPECT_TRUE(c.lastRect);
  EXPECT_TRUE(c.desktopSize);
  EXPECT_FALSE(c.cursorShapes);
}

TEST(HostChoiceTest, FirstKnownEncodingWinsAndNoQualityMeansNoJpeg) {
  HostChoice c = ChooseFromSetEncodings({3, 1, 10, 9, -240, -232});
  // 3 is skipped as unknown, and 1 only turns on rectangle copying, so 10 wins.
  EXPECT_EQ(c.encoding, 10);
  EXPECT_EQ(c.jpegQuality, -1);
  EXPECT_EQ(c.zywrleLevel, 1);
  EXPECT_TRUE(c.cursorShapes);
  EXPECT_TRUE(c.pointerPosition);
  // With no main encoding listed, the choice falls back to 0, raw.
  EXPECT_EQ(ChooseFromSetEncodings({-224}).encoding, 0);
  EXPECT_EQ(ChooseFromSetEncodings({-23}).zywrleLevel, 1);  // quality 9
  EXPECT_EQ(ChooseFromSetEncodings({-32}).zywrleLevel, 3);  // quality 0
}

}  // namespace
}  // namespace zarvik::enc
