#include "zarvik/session/language.h"

#include <gtest/gtest.h>

#include <optional>

#include "zarvik/session/resources.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik {
namespace {

// Sets or unsets the locale variables for one case, and back afterwards.
class LocaleVariables {
 public:
  LocaleVariables(const std::optional<std::string>& language, const std::optional<std::string>& all,
                  const std::optional<std::string>& messages,
                  const std::optional<std::string>& lang) {
    auto value = [](const std::optional<std::string>& v) { return v ? v->c_str() : nullptr; };
    env_.Set("LANGUAGE", value(language));
    env_.Set("LC_ALL", value(all));
    env_.Set("LC_MESSAGES", value(messages));
    env_.Set("LANG", value(lang));
  }
  ~LocaleVariables() {
    env_.Restore();
    RereadUiLanguage();
  }

 private:
  testing::EnvChanges env_;
};

TEST(LanguageTest, FollowsTheLocaleAsGettextReadsIt) {
  using L = UiLanguage;
  const std::optional<std::string> none;
  const struct {
    std::optional<std::string> language, all, messages, lang;
    UiLanguage want;
  } cases[] = {
      {none, none, none, none, L::kEnglish},
      {none, none, none, "ko_KR.UTF-8", L::kKorean},
      {"ko:en", none, none, "en_US.UTF-8", L::kKorean},
      {"en:ko", none, none, "ko_KR.UTF-8", L::kEnglish},
      {none, "C.UTF-8", none, "ko_KR.UTF-8", L::kEnglish},
      {none, none, "ko_KR.UTF-8", "en_GB.UTF-8", L::kKorean},
      {none, none, none, "kok_IN", L::kEnglish},  // Konkani, not Korean
      {none, none, none, "ko", L::kKorean},
  };
  for (const auto& c : cases) {
    LocaleVariables set(c.language, c.all, c.messages, c.lang);
    EXPECT_EQ(RereadUiLanguage(), c.want)
        << c.language.value_or("-") << " " << c.all.value_or("-") << " " << c.messages.value_or("-")
        << " " << c.lang.value_or("-");
  }
}

TEST(LanguageTest, ResourcesAndMenuTextsFollowTheLanguage) {
  {
    LocaleVariables korean("ko_KR.UTF-8", std::nullopt, std::nullopt, std::nullopt);
    RereadUiLanguage();
    EXPECT_EQ(res::LoadString(4408), "원격 세션을 끝내시겠습니까?");
    EXPECT_EQ(res::LoadString(1319), "\"verdana\"");  // a font face stays
    EXPECT_EQ(Localized("&Session"), "세션(&S)");
    EXPECT_EQ(Localized("Not a text of ours"), "Not a text of ours");
    const auto missing = UntranslatedSoFar();
    EXPECT_NE(std::find(missing.begin(), missing.end(), "\"Not a text of ours\""), missing.end());
  }
  LocaleVariables english(std::nullopt, std::nullopt, std::nullopt, "en_US.UTF-8");
  RereadUiLanguage();
  EXPECT_EQ(res::LoadString(4408), "Do you want to end the remote session?");
  EXPECT_EQ(Localized("&Session"), "&Session");
}

}  // namespace
}  // namespace zarvik
