#include "zarvik/common/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zarvik {
namespace {

constexpr int kFallbackCodePage = 1252;

constexpr std::array<CodePage, 14> kCodePages = {{
    {1252, "CP1252", "Western European (CP1252)"},
    {1250, "CP1250", "Central European (CP1250)"},
    {1251, "CP1251", "Cyrillic (CP1251)"},
    {1253, "CP1253", "Greek (CP1253)"},
    {1254, "CP1254", "Turkish (CP1254)"},
    {1255, "CP1255", "Hebrew (CP1255)"},
    {1256, "CP1256", "Arabic (CP1256)"},
    {1257, "CP1257", "Baltic (CP1257)"},
    {1258, "CP1258", "Vietnamese (CP1258)"},
    {874, "CP874", "Thai (CP874)"},
    {932, "CP932", "Japanese (CP932)"},
    {936, "CP936", "Chinese Simplified (CP936)"},
    {949, "CP949", "Korean (CP949)"},
    {950, "CP950", "Chinese Traditional (CP950)"},
}};

const CodePage* Find(int number) {
  for (const CodePage& c : kCodePages)
    if (c.number == number) return &c;
  return nullptr;
}

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 character at the start of text, or 0.
size_t Utf8CharLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = b(0);
  size_t n = 0;
  uint32_t min = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < n) return 0;
  uint32_t cp = lead & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts input; where iconv stops at a byte it cannot take, skip(rest)
  // says how many bytes to pass over and the replacement goes out instead.
  // Every step consumes input, so the work is bounded by the input's length.
  template <class Skip>
  std::string Run(std::string_view input, size_t cap, std::string_view replacement, Skip skip) {
    const bool bounded = cap != std::string::npos;
    std::string out(std::min(cap, input.size() * 3 + 16), '\0');
    size_t used = 0;
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    // Makes room for at least `need` more bytes; false at the cap.
    auto room = [&](size_t need) {
      if (out.size() - used >= need) return true;
      if (bounded && used + need > cap) return false;
      size_t grown = std::max(out.size() * 2, used + need);
      out.resize(bounded ? std::min(grown, cap) : grown);
      return true;
    };
    // Grows the output when iconv ran out of room; false at the cap.
    auto grow = [&] {
      if (bounded && out.size() >= cap) return false;
      const size_t grown = out.size() * 2 + 16;
      out.resize(bounded ? std::min(grown, cap) : grown);
      return true;
    };
    auto step = [&](char** from, size_t* fromLeft) {
      char* to = out.data() + used;
      size_t toLeft = out.size() - used;
      const size_t r = iconv(cd_, from, fromLeft, &to, &toLeft);
      used = size_t(to - out.data());
      return r;
    };
    while (inLeft > 0) {
      if (step(&in, &inLeft) != size_t(-1)) break;
      if (errno == E2BIG) {
        if (!grow()) return Finish(out, used, true);
        continue;
      }
      // EILSEQ or EINVAL: a byte or character that cannot go through.
      Flush(out, used);
      if (!room(replacement.size())) return Finish(out, used, true);
      std::memcpy(out.data() + used, replacement.data(), replacement.size());
      used += replacement.size();
      const size_t n = std::max<size_t>(1, std::min(inLeft, skip(std::string_view(in, inLeft))));
      in += n;
      inLeft -= n;
    }
    // A stateful code page (CP1258) may still hold a character.
    while (true) {
      char* to = out.data() + used;
      size_t toLeft = out.size() - used;
      if (iconv(cd_, nullptr, nullptr, &to, &toLeft) != size_t(-1)) {
        used = size_t(to - out.data());
        break;
      }
      used = size_t(to - out.data());
      if (errno != E2BIG || !grow()) break;
    }
    return Finish(out, used, false);
  }

 private:
  void Flush(std::string& out, size_t& used) {
    char* to = out.data() + used;
    size_t toLeft = out.size() - used;
    iconv(cd_, nullptr, nullptr, &to, &toLeft);
    used = size_t(to - out.data());
  }
  std::string Finish(std::string& out, size_t used, bool reset) {
    if (reset) iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    out.resize(used);
    return std::move(out);
  }

  iconv_t cd_;
};

bool IsAscii(unsigned char c) { return c < 0x80; }

}  // namespace

std::span<const CodePage> KnownCodePages() { return kCodePages; }

bool IsKnownCodePage(int number) { return Find(number) != nullptr; }

std::optional<int> ParseCodePage(std::string_view name) {
  for (const CodePage& c : kCodePages) {
    const std::string_view known = c.name;
    if (known.size() == name.size() &&
        std::equal(known.begin(), known.end(), name.begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) ==
                 std::toupper(static_cast<unsigned char>(b));
        }))
      return c.number;
  }
  return std::nullopt;
}

std::string CodePageName(int number) {
  const CodePage* c = Find(number);
  return c ? c->name : Find(kFallbackCodePage)->name;
}

int CodePageForLocale(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  const size_t langEnd = locale.find_first_of("_.@");
  const std::string_view language = locale.substr(0, langEnd);
  std::string_view territory;
  if (langEnd != std::string_view::npos && locale[langEnd] == '_') {
    const std::string_view rest = locale.substr(langEnd + 1);
    territory = rest.substr(0, rest.find_first_of(".@"));
  }
  const std::string_view modifier =
      locale.find('@') == std::string_view::npos ? "" : locale.substr(locale.find('@') + 1);
  auto in = [](std::string_view value, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  if (language == "ko") return 949;
  if (language == "ja") return 932;
  if (language == "zh") return in(territory, {"TW", "HK", "MO"}) ? 950 : 936;
  if (language == "th") return 874;
  if (language == "vi") return 1258;
  if (language == "el") return 1253;
  if (language == "tr" || language == "az") return 1254;
  if (language == "he" || language == "iw" || language == "yi") return 1255;
  if (in(language, {"ar", "fa", "ur"})) return 1256;
  if (in(language, {"lt", "lv", "et"})) return 1257;
  if (language == "sr") return modifier == "latin" ? 1250 : 1251;
  if (in(language, {"ru", "uk", "bg", "be", "mk", "kk", "ky", "tt", "mn"})) return 1251;
  if (in(language, {"pl", "cs", "sk", "hu", "sl", "hr", "ro", "bs", "sq"})) return 1250;
  // Western European languages, C and POSIX, and every locale not named
  // above: what Windows uses when it knows no better.
  return kFallbackCodePage;
}

int DefaultHostCodePage() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return CodePageForLocale(value);
  }
  return kFallbackCodePage;
}

std::string ToCodePage(std::string_view utf8, int codePage, size_t maxBytes) {
  const CodePage* page = Find(codePage);
  Converter converter(page ? page->name : "CP1252", "UTF-8");
  if (!converter.ok()) {
    // No converter: what every code page shares, ASCII, goes through.
    std::string out;
    for (size_t i = 0; i < utf8.size() && out.size() < maxBytes;) {
      const size_t n = std::max<size_t>(1, Utf8CharLength(utf8.substr(i)));
      out += IsAscii(static_cast<unsigned char>(utf8[i])) ? utf8[i] : '?';
      i += n;
    }
    return out;
  }
  return converter.Run(utf8, maxBytes, "?", [](std::string_view rest) {
    return std::max<size_t>(1, Utf8CharLength(rest));
  });
}

std::string FromCodePage(std::string_view bytes, int codePage) {
  const CodePage* page = Find(codePage);
  Converter converter("UTF-8", page ? page->name : "CP1252");
  if (!converter.ok()) {
    std::string out;
    for (char c : bytes) {
      if (IsAscii(static_cast<unsigned char>(c))) {
        out += c;
      } else {
        out += kReplacementUtf8;
      }
    }
    return out;
  }
  return converter.Run(bytes, std::string::npos, kReplacementUtf8,
                       [](std::string_view) { return size_t(1); });
}

}  // namespace zarvik
