#include "zarvik/session/viewer_options.h"
#include "zarvik/testing/isolated_store.h"
#include "zarvik/testing/recording_target.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik {
namespace {

using platform::REG_SZ;

class OptionsTest : public testing::IsolatedStore {};

TEST_F(OptionsTest, DefaultsWithAnEmptyRegistry) {
  ViewerOptions o;
  EXPECT_TRUE(o.showToolbar);
  EXPECT_EQ(o.zoomMode, 100);
  EXPECT_EQ(o.colourCount, -1);
  EXPECT_EQ(o.preferredEncoding, 7);
  EXPECT_TRUE(o.emulate3Buttons);
  EXPECT_EQ(o.emulate3Timeout, 100);
  EXPECT_EQ(o.emulate3Fuzz, 4);
  EXPECT_EQ(o.compressLevel, 5);
  EXPECT_EQ(o.jpegQuality, 5);
  EXPECT_EQ(o.qualityPreset, 3);
  EXPECT_TRUE(o.driverMode);
  // Of encodings 0 to 10, only number 3 starts switched off.
  for (int e = 0; e <= 10; ++e) EXPECT_EQ(o.useEncoding[e], e != 3) << e;
}

TEST_F(OptionsTest, StoredQualityPresetAppliesAtConstruction) {
  // Has to be stored before the options are constructed, because no preset is applied by hand
  // here; levels 1 and 9 are those of preset 4.
  SettingsKey().SetDword("vQuality", 4);
  ViewerOptions o;
  EXPECT_EQ(o.compressLevel, 1);
  EXPECT_EQ(o.jpegQuality, 9);
  EXPECT_TRUE(o.useCompressLevel);
}

TEST_F(OptionsTest, ValuesOfTheWrongTypeOrSizeAreIgnored) {
  auto key = SettingsKey();
  // Each of these two values would flip its default if it were accepted: the first is a string,
  // the second a DWORD of two bytes instead of four.
  key.SetValue("vShowToolbar", REG_SZ, "0", 2);
  key.SetValue("vAutoScroll", platform::REG_DWORD, "\x01\x00", 2);
  ViewerOptions o;
  EXPECT_TRUE(o.showToolbar);
  EXPECT_FALSE(o.autoScroll);
  // The same names with proper DWORDs do take effect, which shows that the values above were
  // ignored for their type and size and not for their names.
  key.SetDword("vShowToolbar", 0);
  key.SetDword("vAutoScroll", 1);
  ViewerOptions stored;
  EXPECT_FALSE(stored.showToolbar);
  EXPECT_FALSE(stored.showToolbarSaved);
  EXPECT_TRUE(stored.autoScroll);
}

TEST_F(OptionsTest, QualityPresetTable) {
  struct Case {
    int preset, colours, compress, jpeg;
    bool levels;
  };
  // Presets 0-2 leave the compression and JPEG levels as they were (7, 8 here).
  const Case cases[] = {{0, 8, 7, 8, false},
                        {1, 64, 7, 8, false},
                        {2, 256, 7, 8, false},
                        {3, -1, 5, 5, true},
                        {4, -1, 1, 9, true}};
  for (const auto& c : cases) {
    ViewerOptions o;
    // 7 and 8 differ from every level a preset sets, so an untouched level can be told from one
    // that was written. Likewise, 5 makes the return to encoding 7 visible.
    o.compressLevel = 7;
    o.jpegQuality = 8;
    o.preferredEncoding = 5;
    o.qualityPreset = c.preset;
    o.ApplyQualityPreset(false);
    EXPECT_EQ(o.colourCount, c.colours) << c.preset;
    EXPECT_EQ(o.compressLevel, c.compress) << c.preset;
    EXPECT_EQ(o.jpegQuality, c.jpeg) << c.preset;
    EXPECT_EQ(o.useCompressLevel, c.levels) << c.preset;
    EXPECT_EQ(o.enableJpeg, c.levels) << c.preset;
    EXPECT_EQ(o.preferredEncoding, 7) << c.preset;
  }
  ViewerOptions other;
  other.preferredEncoding = 5;
  other.qualityPreset = 9;
  other.ApplyQualityPreset(false);
  EXPECT_EQ(other.preferredEncoding, 5) << "unknown presets change nothing";
}

TEST_F(OptionsTest, PresetNotifiesTheOwnerOnlyWhenAsked) {
  // Counts the calls, so the test sees that the argument decides: the same preset applied with
  // false leaves the count at 0, and with true brings it to 1.
  struct Owner : ViewerOptionsOwner {
    int changes = 0;
    void RequestFormatChange() override { ++changes; }
  } owner;
  ViewerOptions o;
  o.owner = &owner;
  o.qualityPreset = 1;
  o.ApplyQualityPreset(false);
  EXPECT_EQ(owner.changes, 0);
  o.ApplyQualityPreset(true);
  EXPECT_EQ(owner.changes, 1);
}

TEST_F(OptionsTest, FixScaleReducesAndResetsInvalidFactors) {
  // Message boxes are recorded here, so the test can count them and read their text.
  testing::RecordingMessageBoxes boxes;
  testing::ScopedMessageBoxes scoped(&boxes);
  ViewerOptions o;
  o.scaling = true;
  o.scaleNumX = 200;
  o.scaleDenX = 100;
  o.scaleNumY = 75;
  o.scaleDenY = 100;
  o.FixScale();
  // Both factors are divided by their greatest common divisor: 200/100 by 100 gives 2/1, and
  // 75/100 by 25 gives 3/4.
  EXPECT_EQ(std::make_pair(o.scaleNumX, o.scaleDenX), std::make_pair(2, 1));
  EXPECT_EQ(std::make_pair(o.scaleNumY, o.scaleDenY), std::make_pair(3, 4));
  EXPECT_TRUE(o.scaling);
  EXPECT_TRUE(boxes.boxes().empty());

  // A zero numerator is invalid: the factor becomes 1/1, scaling is switched off and one box tells
  // the user.
  o.scaleNumX = 0;
  o.scaleDenX = 100;
  o.FixScale();
  EXPECT_EQ(std::make_pair(o.scaleNumX, o.scaleDenX), std::make_pair(1, 1));
  EXPECT_FALSE(o.scaling);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Invalid scale factor - resetting to normal scale");
  EXPECT_EQ(boxes.boxes()[0].caption, "Argument error");
  EXPECT_TRUE(boxes.boxes()[0].flags & platform::MB_TOPMOST);

  // A negative denominator is invalid too. Scaling is already off from the step before, so the
  // reset does not depend on it being on.
  o.scaleNumY = 50;
  o.scaleDenY = -2;
  o.FixScale();
  EXPECT_EQ(std::make_pair(o.scaleNumY, o.scaleDenY), std::make_pair(1, 1));
}

TEST_F(OptionsTest, SaveWritesEveryStoredValueAsDword) {
  ViewerOptions o;
  o.showToolbar = false;
  o.zoomMode = -1;
  o.qualityPreset = 2;
  o.ignoreShapeUpdates = true;
  o.autoScroll = true;
  o.recordToAvi = 1;
  o.SaveToRegistry();
  auto key = SettingsKey();
  EXPECT_EQ(key.QueryDword("vShowToolbar"), 0u);
  // Minus one is stored as its 32-bit pattern.
  EXPECT_EQ(key.QueryDword("vZoom"), 0xFFFFFFFFu);
  EXPECT_EQ(key.QueryDword("vQuality"), 2u);
  // Stored the other way round: ignoring shape updates means no mouse tracking, so true is written
  // as 0.
  EXPECT_EQ(key.QueryDword("vTrackMouse"), 0u);
  EXPECT_EQ(key.QueryDword("vAutoScroll"), 1u);
  EXPECT_EQ(key.QueryDword("vRecToAvi"), 1u);
}

// The full-screen choices are off by default and come back as stored.
TEST_F(OptionsTest, TheFullScreenChoicesAreStoredAsDwords) {
  {
    ViewerOptions o;
    EXPECT_FALSE(o.fullScreenStretch);
    EXPECT_FALSE(o.fullScreenNoticeOff);
    o.fullScreenStretch = true;
    o.fullScreenNoticeOff = true;
    o.SaveToRegistry();
  }
  EXPECT_EQ(SettingsKey().QueryDword("FullScreenStretch"), 1u);
  EXPECT_EQ(SettingsKey().QueryDword("FullScreenNoticeOff"), 1u);
  ViewerOptions again;
  EXPECT_TRUE(again.fullScreenStretch);
  EXPECT_TRUE(again.fullScreenNoticeOff);
}

TEST_F(OptionsTest, TheHostCodePageIsStoredByNameAndABadValueGivesTheLocales) {
  testing::ScopedEnv all("LC_ALL", "ko_KR.UTF-8");
  EXPECT_EQ(ViewerOptions().hostCodePage, 949) << "nothing stored: the locale's";
  {
    ViewerOptions o;
    o.hostCodePage = 1251;
    o.SaveToRegistry();
  }
  EXPECT_EQ(SettingsKey().QueryString("HostCodePage"), "CP1251");
  EXPECT_EQ(ViewerOptions().hostCodePage, 1251);
  struct Bad {
    uint32_t type;
    std::string data;
  };
  for (const Bad& bad : {Bad{REG_SZ, std::string("UTF-8", 6)}, Bad{REG_SZ, std::string("", 1)},
                         Bad{REG_SZ, std::string("CP12", 5)},
                         Bad{platform::REG_DWORD, std::string("\xFD\x03\0\0", 4)}}) {
    SettingsKey().SetValue("HostCodePage", bad.type, bad.data.data(), uint32_t(bad.data.size()));
    EXPECT_EQ(ViewerOptions().hostCodePage, 949) << bad.data;
  }
}

TEST_F(OptionsTest, TheHostKeyIsStoredAsAKeysymAndNoKeyGivesRightCtrl) {
  EXPECT_EQ(ViewerOptions().hostKey, 0xFFE4u) << "nothing stored: Right Ctrl";
  {
    ViewerOptions o;
    o.hostKey = 0xFF14;  // Scroll_Lock
    o.SaveToRegistry();
  }
  EXPECT_EQ(SettingsKey().QueryDword("HostKey"), 0xFF14u);
  EXPECT_EQ(ViewerOptions().hostKey, 0xFF14u);
  ViewerOptions to;
  to.hostKey = 0xFFE4;
  ViewerOptions from;
  from.hostKey = 0xFFEA;
  to.copyFrom(from);
  EXPECT_EQ(to.hostKey, 0xFFEAu) << "the technician's choice goes to every session";
  SettingsKey().SetDword("HostKey", 0);
  EXPECT_EQ(ViewerOptions().hostKey, 0xFFE4u);
}

TEST_F(OptionsTest, CopyKeepsTheReceiversMachineAndHostFields) {
  ViewerOptions from;
  from.zoomMode = 50;
  from.swapMouseButtons = true;
  from.useEncoding[5] = false;
  from.autoScroll = true;
  from.qualityPreset = 0;
  from.serverModeC = 7;
  from.driverMode = false;
  from.recordToAvi = 1;
  from.remoteCursorMode = 1;
  ViewerOptions to;
  to.copyFrom(from);
  EXPECT_EQ(to.zoomMode, 50);
  EXPECT_TRUE(to.swapMouseButtons);
  EXPECT_FALSE(to.useEncoding[5]);
  // From here on the receiver keeps its own defaults. The source was set to something else in each
  // of these fields, so a copied one would show.
  EXPECT_FALSE(to.autoScroll);
  EXPECT_EQ(to.qualityPreset, 3);
  EXPECT_EQ(to.serverModeC, 0);
  EXPECT_TRUE(to.driverMode);
  EXPECT_EQ(to.recordToAvi, 0);
  EXPECT_EQ(to.remoteCursorMode, 0);
}

}  // namespace
}  // namespace zarvik
