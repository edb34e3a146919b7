#include "zarvik/ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <string_view>

#include "zarvik/common/log.h"
#include "zarvik/session/language.h"

namespace zarvik::ui {

namespace {

// Hands the windows' tr() texts to the viewer's own table, so every window
// shares one list of translations with the menus and resources.  Texts of
// Qt's own classes that the table does not know are left to Qt's translations.
class ViewerTranslator : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* sourceText, const char* disambiguation,
                    int /*n*/) const override {
    if (!sourceText || !*sourceText) return {};
    // A text that means two things in English ("Pause" the key and the
    // player's button) is told apart by its disambiguation: "Pause|playback".
    if (disambiguation && *disambiguation) {
      const std::string keyed = std::string(sourceText) + "|" + disambiguation;
      if (HasLocalizedText(keyed)) return QString::fromStdString(Localized(keyed));
    }
    const std::string_view from(context ? context : "");
    const bool ours = from.substr(0, 8) == "zarvik::" || from == "QObject";
    if (!ours && !HasLocalizedText(sourceText)) return {};
    return QString::fromStdString(Localized(sourceText));
  }
};

}  // namespace

bool InstallQtTranslations() {
  if (CurrentUiLanguage() != UiLanguage::kKorean || !QCoreApplication::instance()) return false;
  // Installed first, so it is asked last: Qt's own translation wins for
  // Qt's own texts.
  QCoreApplication::installTranslator(new ViewerTranslator(QCoreApplication::instance()));
  auto* translator = new QTranslator(QCoreApplication::instance());
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator->load(QLocale(QStringLiteral("ko_KR")), QStringLiteral("qtbase"),
                        QStringLiteral("_"), folder)) {
    Log::Get().Print(0, "No Korean translation of Qt's own texts in %s\n",
                     folder.toStdString().c_str());
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

}  // namespace zarvik::ui
