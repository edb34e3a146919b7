#include "zarvik/ui/qt_clipboard.h"

#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <atomic>
#include <cstdint>

#include "zarvik/ui/gui_thread.h"

namespace zarvik::ui {

void QtClipboard::Watcher::Tell() {
  std::function<void()> tell;
  {
    std::lock_guard<std::mutex> guard(lock);
    tell = changed;
  }
  if (tell) tell();
}

QtClipboard::QtClipboard() {
  // Unique among the clipboards of this process, each of its life.
  static std::atomic<uint64_t> made{0};
  mark_ = QByteArray::number(qulonglong(::getpid())) + '.' + QByteArray::number(qulonglong(++made));
  std::weak_ptr<Watcher> watcher = watcher_;
  QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &context_,
                   [watcher](QClipboard::Mode mode) {
                     if (mode != QClipboard::Clipboard) return;
                     if (auto w = watcher.lock()) w->Tell();
                   });
}

QtClipboard::~QtClipboard() = default;

void QtClipboard::Watch(std::function<void()> changed) {
  const bool joining = bool(changed);
  {
    std::lock_guard<std::mutex> guard(watcher_->lock);
    watcher_->changed = std::move(changed);
  }
  // Joining tells the watcher once, about what the clipboard holds now.
  if (joining) {
    std::weak_ptr<Watcher> watcher = watcher_;
    PostToGui([watcher] {
      if (auto w = watcher.lock()) w->Tell();
    });
  }
}

features::ClipboardContent QtClipboard::Read() {
  features::ClipboardContent content;
  // Off the GUI thread the result is simply empty.
  if (!OnGuiThread()) return content;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  if (!data) return content;
  if (data->hasUrls()) {
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) content.files.push_back(url.toLocalFile().toStdString());
    content.hasFiles = !content.files.empty();
    // Files win over text. If no URL is a local file, the text is tried instead.
    if (content.hasFiles) return content;
  }
  if (data->hasText()) {
    content.hasText = true;
    content.text = data->text().toStdString();
  }
  return content;
}

namespace {

// The clipboard holds text of this viewer's own writing under this format
// as well, naming the QtClipboard that wrote it: the process owning the
// selection says nothing about which of its windows or sessions put it there.
constexpr const char* kWriterFormat = "application/x-zarvik-clipboard-writer";

}  // namespace

void QtClipboard::SetText(const std::string& text) { Write(text, false); }
void QtClipboard::SetHostText(const std::string& text) { Write(text, true); }

void QtClipboard::Write(const std::string& text, bool marked) {
  PostToGui([text = QString::fromUtf8(text.data(), qsizetype(text.size())),
             mark = marked ? mark_ : QByteArray()] {
    auto* data = new QMimeData;
    data->setText(text);
    if (!mark.isEmpty()) data->setData(kWriterFormat, mark);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
  });
}

bool QtClipboard::HoldsOwnWrite() {
  if (!OnGuiThread() || !QGuiApplication::clipboard()->ownsClipboard()) return false;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  return data && data->hasFormat(kWriterFormat) && data->data(kWriterFormat) == mark_;
}

}  // namespace zarvik::ui
