#include "zarvik/session/command_line.h"

#include "zarvik/testing/isolated_store.h"

namespace zarvik {
namespace {

class CommandLineTest : public testing::IsolatedStore {
 protected:
  // The parser takes the program name as its first word, so the tests list only what follows it;
  // an empty list still reaches the parser as one word.
  SessionCommandLine Parse(std::vector<std::string> words) {
    words.insert(words.begin(), "ZarvikViewer");
    return ParseSessionCommandLine(words, options_);
  }
  ViewerOptions options_;
};

TEST_F(CommandLineTest, NormalForm) {
  auto cmd = Parse({"-normal", "SID42", "RELAYCODE", "4294967295", "48", "1234"});
  ASSERT_TRUE(cmd.recognised);
  EXPECT_EQ(cmd.accessId, "SID42");
  EXPECT_EQ(cmd.relayCode, "RELAYCODE");
  EXPECT_EQ(cmd.permissionMask, 0xFFFFFFFFu);
  // 48 is 0x30, that is 0x10 and 0x20 together.
  EXPECT_EQ(cmd.featureFlags, 48);
  EXPECT_EQ(cmd.hostWindowParam, 1234u);
  EXPECT_FALSE(cmd.transferMode);
  EXPECT_FALSE(cmd.ForceNATConnection);
  EXPECT_FALSE(cmd.controlOff) << "0x20 set, 0x40 clear";
}

TEST_F(CommandLineTest, TransferFormAndRelaunchWord) {
  auto cmd = Parse({"-transfer", "SID", "CODE", "1", "2", "3", "My Title", "NAT"});
  ASSERT_TRUE(cmd.recognised);
  EXPECT_TRUE(cmd.transferMode);
  EXPECT_EQ(cmd.transferTitle, "My Title");
  EXPECT_TRUE(cmd.ForceNATConnection);
  // The relaunch word comes right after the three numbers in the normal form, but one place later
  // in the transfer form, where the title stands in between.
  EXPECT_TRUE(Parse({"-normal", "S", "C", "1", "2", "3", "NAT"}).ForceNATConnection);
  auto lower = Parse({"-normal", "S", "C", "1", "2", "3", "nat"});
  EXPECT_TRUE(lower.recognised);
  EXPECT_FALSE(lower.ForceNATConnection) << "the word is case-sensitive";
  EXPECT_FALSE(Parse({"-transfer", "S", "C", "1", "2", "3", "NAT"}).ForceNATConnection)
      << "a title that reads NAT is a title";
}

TEST_F(CommandLineTest, UnknownFormsAndCountsSetNothing) {
  // In order: no words, a number missing, one word too many, a transfer without its title, the
  // wrong case, and no dash.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"-normal", "S", "C", "1", "2"},
      {"-normal", "S", "C", "1", "2", "3", "NAT", "x"},
      {"-transfer", "S", "C", "1", "2", "3"},
      {"-Normal", "S", "C", "1", "2", "3"},
      {"normal", "S", "C", "1", "2", "3"},
  };
  for (const auto& words : bad) {
    // Copied before parsing, so the check below can tell that a rejected line left the options
    // alone.
    ViewerOptions before = options_;
    auto cmd = Parse(words);
    EXPECT_FALSE(cmd.recognised) << words.size();
    EXPECT_TRUE(cmd.accessId.empty());
    EXPECT_EQ(options_.requestShapeUpdates, before.requestShapeUpdates);
  }
}

// The lines a viewer started by the web launcher relaunches itself with: the
// session ID, maybe the relay code, and the forced path; nothing else.
TEST_F(CommandLineTest, RelaunchFormsCarryTheSessionAndTheForcedPath) {
  struct Case {
    std::vector<std::string> words;
    bool recognised;
    std::string accessId, relayCode;
  };
  const Case cases[] = {
      {{"WEB42", "NAT"}, true, "WEB42", ""},
      {{"WEB42", "R7", "NAT"}, true, "WEB42", "R7"},
      {{"WEB42", "", "NAT"}, true, "WEB42", ""},
      {{"", "", "NAT"}, true, "", ""},
      {{"WEB42", "ABCDEFGHIJKLMNOP", "NAT"}, true, "WEB42", "ABCDEFGHIJKL"},
      {{"NAT"}, false, "", ""},
      {{"WEB42", "nat"}, false, "", ""},
      {{"WEB42", "R7", "x", "NAT"}, false, "", ""},
      {{"-normal", "NAT"}, false, "", ""},
      {{"-transfer", "R7", "NAT"}, false, "", ""},
  };
  for (const auto& c : cases) {
    const std::string shown = ::testing::PrintToString(c.words);
    ViewerOptions before = options_;
    auto cmd = Parse(c.words);
    EXPECT_EQ(cmd.recognised, c.recognised) << shown;
    EXPECT_EQ(cmd.ForceNATConnection, c.recognised) << shown;
    EXPECT_EQ(cmd.accessId, c.accessId) << shown;
    EXPECT_EQ(cmd.relayCode, c.relayCode) << shown;
    EXPECT_FALSE(cmd.transferMode) << shown;
    // No feature words: input and shape updates as a launcher-started viewer
    // has them.
    EXPECT_FALSE(cmd.controlOff) << shown;
    EXPECT_EQ(options_.requestShapeUpdates, before.requestShapeUpdates) << shown;
    EXPECT_EQ(options_.ignoreShapeUpdates, before.ignoreShapeUpdates) << shown;
  }
}

TEST_F(CommandLineTest, NumbersStopAtTheFirstNonDigit) {
  EXPECT_EQ(ParseDecimal("12ab"), 12u);
  EXPECT_EQ(ParseDecimal("abc"), 0u);
  EXPECT_EQ(ParseDecimal(""), 0u);
  EXPECT_EQ(ParseDecimal("4294967296"), 0u) << "wraps at 32 bits instead of overflowing";
  EXPECT_EQ(ParseDecimal("4294967297"), 1u);
  // "0x20" gives 0 because reading stops at the x: hexadecimal is not understood. Numbers without
  // a leading digit do not make the line unrecognised by themselves; they count as 0.
  auto cmd = Parse({"-normal", "S", "C", "x", "0x20", "7z"});
  EXPECT_EQ(cmd.permissionMask, 0u);
  EXPECT_EQ(cmd.featureFlags, 0);
  EXPECT_EQ(cmd.hostWindowParam, 7u);
}

TEST_F(CommandLineTest, RelayCodeIsCutToTwelveCharacters) {
  EXPECT_EQ(Parse({"-normal", "S", "ABCDEFGHIJKLMNOP", "1", "2", "3"}).relayCode, "ABCDEFGHIJKL");
}

TEST_F(CommandLineTest, DerivedSettingsFromFeatureFlags) {
  struct Case {
    uint16_t flags;
    uint32_t trackMouse;  // stored "vTrackMouse", or ~0 for none
    // One expected value serves both shape update options, and it is the reverse of mouse
    // tracking: flags 0x0010 with nothing stored turn tracking on, so both options are false.
    bool controlOff, shapeFlags;
    uint8_t cursorMode;
  };
  const Case cases[] = {
      {0x0000, ~0u, true, true, 0},   // no 0x10: tracking off by default
      {0x0010, ~0u, true, false, 0},  // 0x10: tracking on by default
      {0x0030, ~0u, false, false, 0},
      {0x0070, ~0u, true, false, 0},  // 0x40 takes control away again
      {0x2010, 0, true, true, 1},     // the stored choice wins over the flag
      {0x0000, 1, true, false, 0},
  };
  for (const auto& c : cases) {
    auto key = SettingsKey();
    // The rows share one store, so a row that wants no stored choice has to remove what another
    // may have left.
    if (c.trackMouse == ~0u)
      key.DeleteValue("vTrackMouse");
    else
      key.SetDword("vTrackMouse", c.trackMouse);
    // Constructed after the key is written, since the constructor reads stored settings too.
    ViewerOptions o;
    std::vector<std::string> words = {"ZarvikViewer",          "-normal", "S", "C", "0",
                                      std::to_string(c.flags), "0"};
    auto cmd = ParseSessionCommandLine(words, o);
    EXPECT_EQ(cmd.controlOff, c.controlOff) << c.flags;
    EXPECT_EQ(o.requestShapeUpdates, c.shapeFlags) << c.flags;
    EXPECT_EQ(o.ignoreShapeUpdates, c.shapeFlags) << c.flags;
    EXPECT_EQ(o.remoteCursorMode, c.cursorMode) << c.flags;
  }
}

}  // namespace
}  // namespace zarvik
