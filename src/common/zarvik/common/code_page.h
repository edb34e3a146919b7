// Texts between the viewer and a Windows host.  Inside the viewer every text
// is UTF-8; the host reads and writes the ANSI code page of its locale
// (CP949 on a Korean Windows, CP1252 on a Western one, ...).  These are the
// conversions at the wire, and the code page a technician's locale implies.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarvik {

// A Windows ANSI code page by its number (949, 1252, ...).
struct CodePage {
  int number;
  const char* name;   // "CP949": the stored and the iconv name
  const char* label;  // what the options dialog shows
};

// Every code page a host may use, in the order the options dialog lists them.
std::span<const CodePage> KnownCodePages();

bool IsKnownCodePage(int number);
// "CP949" (any case) to 949; nothing for a name not in KnownCodePages().
std::optional<int> ParseCodePage(std::string_view name);
// 949 to "CP949"; the default's name for a number not known.
std::string CodePageName(int number);

// The code page a Windows computer of this locale uses for its ANSI texts,
// from a POSIX locale name such as "ko_KR.UTF-8", "de_DE@euro" or "C".
int CodePageForLocale(std::string_view locale);
// The same for the technician's locale: LC_ALL, else LC_CTYPE, else LANG.
int DefaultHostCodePage();

// UTF-8 to the code page.  A character the code page cannot hold, and a
// byte that is not UTF-8, becomes "?".  At most maxBytes bytes come out, and
// never the first part of a character.
std::string ToCodePage(std::string_view utf8, int codePage, size_t maxBytes = std::string::npos);
// The code page's bytes to UTF-8; a byte (or an incomplete character) the
// code page does not define becomes U+FFFD.
std::string FromCodePage(std::string_view bytes, int codePage);

}  // namespace zarvik
