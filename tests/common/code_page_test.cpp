/*
 * Checks how a locale selects a Windows code page and how text converts between that page and
 * UTF-8. ToCodePage goes from UTF-8 to host bytes and FromCodePage goes back. The first tests
 * cover the choice of page and the parsing of names; the later ones cover exact conversions,
 * characters or bytes with no counterpart, byte limits and random input. Tests of the default page
 * change the process environment, so they do it through an object that restores it.
 */
#include "zarvik/common/code_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>

namespace zarvik {
namespace {

TEST(CodePageTest, TheTechniciansLocaleGivesTheWindowsCodePage) {
  struct Case {
    const char* locale;
    int codePage;
  };
  // The encoding suffix does not matter: "ko_KR.UTF-8" and "ko_KR.eucKR" both give 949. The
  // country decides for Chinese (CN and SG 936, TW and HK 950), and the modifier for Serbian,
  // where "@latin" turns 1251 into 1250. Locales without a language fall back to 1252.
  for (Case c : {Case{"ko_KR.UTF-8", 949},
                 Case{"ko_KR.eucKR", 949},
                 Case{"ja_JP.UTF-8", 932},
                 Case{"zh_CN.UTF-8", 936},
                 Case{"zh_SG", 936},
                 Case{"zh_TW.UTF-8", 950},
                 Case{"zh_HK.Big5-HKSCS", 950},
                 Case{"en_US.UTF-8", 1252},
                 Case{"de_DE@euro", 1252},
                 Case{"fr_FR", 1252},
                 Case{"es_ES", 1252},
                 Case{"it_IT", 1252},
                 Case{"pt_BR", 1252},
                 Case{"nl_NL", 1252},
                 Case{"da_DK", 1252},
                 Case{"sv_SE", 1252},
                 Case{"nb_NO", 1252},
                 Case{"fi_FI", 1252},
                 Case{"pl_PL.UTF-8", 1250},
                 Case{"cs_CZ", 1250},
                 Case{"sk_SK", 1250},
                 Case{"hu_HU", 1250},
                 Case{"sl_SI", 1250},
                 Case{"hr_HR", 1250},
                 Case{"ro_RO", 1250},
                 Case{"ru_RU.UTF-8", 1251},
                 Case{"uk_UA", 1251},
                 Case{"bg_BG", 1251},
                 Case{"sr_RS", 1251},
                 Case{"sr_RS@latin", 1250},
                 Case{"el_GR", 1253},
                 Case{"tr_TR", 1254},
                 Case{"he_IL", 1255},
                 Case{"ar_EG", 1256},
                 Case{"lt_LT", 1257},
                 Case{"lv_LV", 1257},
                 Case{"et_EE", 1257},
                 Case{"vi_VN", 1258},
                 Case{"th_TH", 874},
                 Case{"C", 1252},
                 Case{"C.UTF-8", 1252},
                 Case{"POSIX", 1252},
                 Case{"", 1252}}) {
    EXPECT_EQ(CodePageForLocale(c.locale), c.codePage) << c.locale;
  }
}

// Sets the three locale variables for the test's life.
class ScopedLocale {
 public:
  // A null argument unsets the variable, while "" leaves it set but empty; saved_ keeps the same
  // distinction for restoring. The old values are copied because a later setenv may invalidate
  // what getenv returned.
  ScopedLocale(const char* all, const char* ctype, const char* lang) {
    for (int i = 0; i < 3; ++i) {
      const char* old = std::getenv(kNames[i]);
      saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    Set(0, all);
    Set(1, ctype);
    Set(2, lang);
  }
  ~ScopedLocale() {
    for (int i = 0; i < 3; ++i) Set(i, saved_[i] ? saved_[i]->c_str() : nullptr);
  }

 private:
  static void Set(int i, const char* value) {
    if (value) {
      ::setenv(kNames[i], value, 1);
    } else {
      ::unsetenv(kNames[i]);
    }
  }
  // The order matches the indexes the constructor passes to Set.
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::optional<std::string> saved_[3];
};

TEST(CodePageTest, TheDefaultFollowsLcAllThenLcCtypeThenLang) {
  {
    // The three values name different code pages, so the result shows which variable won.
    ScopedLocale env("ko_KR.UTF-8", "ru_RU.UTF-8", "ja_JP.UTF-8");
    EXPECT_EQ(DefaultHostCodePage(), 949);
  }
  {
    // An empty LC_ALL counts as not set, and the next variable decides.
    ScopedLocale env("", "ru_RU.UTF-8", "ja_JP.UTF-8");
    EXPECT_EQ(DefaultHostCodePage(), 1251);
  }
  {
    ScopedLocale env(nullptr, nullptr, "ja_JP.UTF-8");
    EXPECT_EQ(DefaultHostCodePage(), 932);
  }
  {
    ScopedLocale env(nullptr, nullptr, nullptr);
    EXPECT_EQ(DefaultHostCodePage(), 1252);
  }
}

TEST(CodePageTest, NamesParseInAnyCaseAndUnknownOnesDoNot) {
  EXPECT_EQ(ParseCodePage("CP949"), 949);
  EXPECT_EQ(ParseCodePage("cp1252"), 1252);
  EXPECT_EQ(ParseCodePage("CP874"), 874);
  EXPECT_EQ(ParseCodePage("UTF-8"), std::nullopt);
  // The whole number has to match: the known page 949 followed by one more digit is rejected.
  EXPECT_EQ(ParseCodePage("CP9499"), std::nullopt);
  EXPECT_EQ(ParseCodePage(""), std::nullopt);
  EXPECT_EQ(CodePageName(950), "CP950");
  // An unknown number is not an error here; it gets the name of the fallback page.
  EXPECT_EQ(CodePageName(12345), "CP1252");
  EXPECT_FALSE(IsKnownCodePage(65001));
  EXPECT_TRUE(IsKnownCodePage(874));
  for (const CodePage& c : KnownCodePages()) {
    EXPECT_EQ(ParseCodePage(c.name), c.number);
    // Every listed code page converts on this machine.
    EXPECT_EQ(FromCodePage(ToCodePage("abc", c.number), c.number), "abc") << c.name;
  }
}

TEST(CodePageTest, TextsConvertBothWays) {
  struct Case {
    int codePage;
    const char* utf8;
    const char* host;
  };
  // Some literals are split because a hex escape takes in every hex digit that follows, as the "5"
  // after "\x80". The second byte of "ソ" equals an ASCII backslash yet belongs to the character.
  // In 1258 "ệ" becomes two bytes, ê and a combining dot below, and must be composed again on the
  // way back.
  for (Case c : {Case{949, "한글", "\xC7\xD1\xB1\xDB"},
                 Case{949, "a가b",
                      "a\xB0\xA1"
                      "b"},
                 Case{1252, "café", "caf\xE9"},
                 Case{1252, "€5",
                      "\x80"
                      "5"},
                 Case{932, "ソ", "\x83\x5C"}, Case{1251, "Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"},
                 Case{1258, "Việt", "Vi\xEA\xF2t"}}) {
    EXPECT_EQ(ToCodePage(c.utf8, c.codePage), c.host) << c.utf8;
    EXPECT_EQ(FromCodePage(c.host, c.codePage), c.utf8) << c.utf8;
  }
}

TEST(CodePageTest, WhatTheCodePageCannotHoldBecomesAQuestionMark) {
  EXPECT_EQ(ToCodePage("a한b", 1252), "a?b");
  // Replacement counts characters, not bytes: é and the four-byte emoji are both absent from 949
  // and give one '?' each.
  EXPECT_EQ(ToCodePage("café😀", 949),
            "caf?"
            "?");
  EXPECT_EQ(ToCodePage("x€y", 1251), "x\x88y");  // CP1251 has the euro
  EXPECT_EQ(ToCodePage("x€y", 874), "x\x80y");
  EXPECT_EQ(ToCodePage("x\xCE\xB1y", 1252), "x?y");  // Greek alpha
  // Bytes that are not UTF-8 are replaced one by one.
  EXPECT_EQ(ToCodePage("a\xFF\xC3z", 1252), "a??z");
  // These are the first two bytes of the three-byte euro sign; cut short, they count as two bad
  // bytes and give two marks.
  EXPECT_EQ(ToCodePage("end\xE2\x82", 1252),
            "end?"
            "?");
}

TEST(CodePageTest, InvalidHostBytesBecomeReplacementCharacters) {
  // CP1252 leaves 0x81 undefined; a lone CP949 lead byte has no character.
  EXPECT_EQ(FromCodePage("a\x81"
                         "b",
                         1252),
            "a\uFFFD"
            "b");
  EXPECT_EQ(FromCodePage("caf\xB0", 949), "caf\uFFFD");
  // The valid pair B0 A1 is still decoded, and the bad FF does not swallow the "z" after it.
  EXPECT_EQ(FromCodePage("\xB0\xA1\xFF"
                         "z",
                         949),
            "가\uFFFD"
            "z");
  // The length is given explicitly because a plain literal would end at the NUL, which has to pass
  // through as an ordinary character.
  EXPECT_EQ(FromCodePage(std::string("a\0b", 3), 949), std::string("a\0b", 3));
}

TEST(CodePageTest, AByteLimitNeverCutsACharacter) {
  // Each syllable takes two bytes in 949. With a limit of 5, two of them fill 4 and the third no
  // longer fits, so one byte stays unused.
  EXPECT_EQ(ToCodePage("가나다", 949, 5), "\xB0\xA1\xB3\xAA");
  EXPECT_EQ(ToCodePage("가나다", 949, 6), "\xB0\xA1\xB3\xAA\xB4\xD9");
  EXPECT_EQ(ToCodePage("ab한", 1252, 2), "ab");
  EXPECT_EQ(ToCodePage("ab한", 1252, 3), "ab?");
  // A limit of zero means no output, not an unlimited one.
  EXPECT_EQ(ToCodePage("abc", 1252, 0), "");
}

TEST(CodePageTest, AnyBytesConvertWithoutFault) {
  // The fixed seed repeats the same input on every run, so a failure can be reproduced.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 200; ++round) {
    // Lengths start at 0, so empty input is covered, and wrap below 700: round 53 gives 689 and
    // round 54 gives 2.
    std::string input(size_t(round * 13 % 700), '\0');
    for (char& c : input) c = char(byte(random));
    for (const CodePage& c : KnownCodePages()) {
      const std::string text = FromCodePage(input, c.number);
      // Each host byte gives at most one character of at most three bytes.
      EXPECT_LE(text.size(), input.size() * 3);
      // The same bytes are now read as UTF-8, mostly malformed. A bad byte gives one '?' and a
      // valid character needs no more host bytes than it had, so the text cannot grow.
      const std::string back = ToCodePage(input, c.number);
      EXPECT_LE(back.size(), input.size());
    }
  }
}

}  // namespace
}  // namespace zarvik
