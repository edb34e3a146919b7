// The technician's language for the viewer's own texts: English or Korean,
// following the locale as gettext reads it (the first entry of LANGUAGE,
// else LC_ALL, LC_MESSAGES, LANG).  Resource texts are looked up by id in
// the language's table (res::LoadString); texts the windows write themselves
// (menu items, pop-up titles) by their English text here.  A text with no
// translation stays English and is logged, once per text.
#pragma once

#include <string>
#include <vector>

namespace zarvik {

enum class UiLanguage { kEnglish, kKorean };

// The language, read from the environment on first use.
UiLanguage CurrentUiLanguage();
// Reads it again (a test that changed the environment before any session).
UiLanguage RereadUiLanguage();
// The locale name the language was taken from ("ko_KR.UTF-8"), for Qt's own
// translations; "" when none is set.
std::string UiLocaleName();

// english in the technician's language.
std::string Localized(const std::string& english);
// Whether english has a text in the technician's language (always, in
// English); asks without logging a miss.
bool HasLocalizedText(const std::string& english);

namespace res {
// The Korean text of a resource id; null when it has none.
const char* KoreanString(int id);
}  // namespace res

// Logs, once per key, that a text has no translation into the language;
// the keys logged so far.
void NoteUntranslated(const std::string& key);
std::vector<std::string> UntranslatedSoFar();

}  // namespace zarvik
