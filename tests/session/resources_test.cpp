/*
 * Looks up the built-in resources by number and checks that the expected ones exist. Texts are
 * fetched with LoadString, while Has answers whether an id exists for a given kind.
 */
#include "zarvik/session/resources.h"

#include <gtest/gtest.h>

#include "zarvik/build_config.h"

namespace zarvik::res {
namespace {

TEST(Resources, KnownIdsHaveTextsAndUnknownOnesAreEmpty) {
  EXPECT_EQ(LoadString(IDS_SETTINGS_KEY), "Software\\Zarvik\\Helpora");
  EXPECT_EQ(LoadString(IDS_DEFAULT_RELAY), build::kDefaultRelayAddress);
  EXPECT_LE(LoadString(IDS_DEFAULT_RELAY).size(), 15u);
  EXPECT_EQ(LoadString(IDS_CAPTION), "Zarvik Helpora");
  EXPECT_EQ(LoadString(IDS_PASSWORD_FONT), "\"verdana\"");
  // LoadString gives an empty text for an unknown id, so Has is what tells for certain that the id
  // is missing.
  EXPECT_EQ(LoadString(99999), "");
  EXPECT_FALSE(Has(Kind::String, 99999));
}

TEST(Resources, TextsAreCutToTheCallersBuffer) {
  // The size counts a terminator as well: 7 leaves room for the six letters of the first word.
  // With size 0 nothing fits, and the result is empty.
  EXPECT_EQ(LoadString(IDS_CAPTION, 7), "Zarvik");
  EXPECT_EQ(LoadString(IDS_CAPTION, 0), "");
}

TEST(Resources, EveryStringIdTheViewerUsesExists) {
  const int ids[] = {102,  104,  1301, 1302, 1303, 1304, 1305, 1306, 1307, 1308, 1309, 1310,
                     1311, 1312, 1314, 1315, 1316, 1317, 1318, 1319, 1320, 1321, 1322, 1323,
                     1324, 1325, 1326, 1863, 1864, 4100, 4101, 4102, 4103, 4150, 4151, 4152,
                     4250, 4251, 4350, 4400, 4401, 4402, 4403, 4404, 4405, 4406, 4408, 4450,
                     4451, 4452, 4453, 4454, 4455, 4456, 4457, 4461, 4462, 4463};
  for (int id : ids) EXPECT_FALSE(LoadString(id).empty()) << id;
  // These two ranges are checked for existence only, so an empty text would pass here, unlike in
  // the list above.
  for (int id = 4110; id <= 4113; ++id) EXPECT_TRUE(Has(Kind::String, id)) << id;
  for (int id = 4120; id <= 4132; ++id) EXPECT_TRUE(Has(Kind::String, id)) << id;
}

TEST(Resources, DialogsMenusIconsAndCursorsByKind) {
  for (int id :
       {1105, 1106, 1108, 1160, 1800, 1810, 1830, 1840, 1851, 1867, 1870, 1890, 1894, 4352})
    EXPECT_TRUE(Has(Kind::Dialog, id)) << id;
  for (int id : {1404, 1406, 1854}) EXPECT_TRUE(Has(Kind::Menu, id)) << id;
  for (int id = 1501; id <= 1507; ++id) EXPECT_TRUE(Has(Kind::Cursor, id)) << id;
  EXPECT_TRUE(Has(Kind::Icon, 100));
  // 1404 was found as a menu above, yet it must not be found as a dialog.
  EXPECT_FALSE(Has(Kind::Dialog, 1404)) << "ids are per kind";
}

}  // namespace
}  // namespace zarvik::res
