#include "zarvik/ui/qt_entry_loop.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <string_view>

#include "zarvik/common/log.h"
#include "zarvik/session/language.h"
#include "zarvik/ui/gui_thread.h"
#include "zarvik/ui/session_dialogs.h"

namespace zarvik::ui {

void QtEntryLoop::PostQuit(int exitCode) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (quitPosted_) return;
    quitPosted_ = true;
    exitCode_ = exitCode;
  }
  // A notice that tells why a session ended keeps the program until it is
  // closed (or closes itself).
  PostToGui(
      [exitCode] { EndNotice::WhenNoneOpen([exitCode] { QCoreApplication::exit(exitCode); }); });
}

void QtEntryLoop::Post(std::function<void()> task) { PostToGui(std::move(task)); }

int QtEntryLoop::Run() {
  bool already;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    already = quitPosted_;
  }
  if (already) {
    // Qt forgets an exit requested while no loop ran: finish the tasks that
    // were queued and end with the code -- once the notices of why a session
    // ended have been read (or have closed themselves).
    QCoreApplication::processEvents();
    while (EndNotice::Open() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::lock_guard<std::mutex> lock(mutex_);
    return exitCode_;
  }
  int code = QApplication::exec();
  std::lock_guard<std::mutex> lock(mutex_);
  return quitPosted_ ? exitCode_ : code;
}

bool QtEntryLoop::quitPosted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return quitPosted_;
}

namespace {

// Hands the windows' tr() texts to the viewer's own table, so every window
// shares one list of translations with the menus and resources.  Texts of
// Qt's own classes that the table does not know are left to Qt's translations.
class ViewerTranslator : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                    int /*n*/) const override {
    if (!sourceText || !*sourceText) return {};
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
