#include "zarvik/ui/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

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
  if (!OnGuiThread()) return content;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  if (!data) return content;
  if (data->hasUrls()) {
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) content.files.push_back(url.toLocalFile().toStdString());
    content.hasFiles = !content.files.empty();
    if (content.hasFiles) return content;
  }
  if (data->hasText()) {
    content.hasText = true;
    content.text = data->text().toStdString();
  }
  return content;
}

void QtClipboard::SetText(const std::string& text) {
  PostToGui([text = QString::fromUtf8(text.data(), qsizetype(text.size()))] {
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
  });
}

bool QtClipboard::OwnedByViewer() {
  return OnGuiThread() && QGuiApplication::clipboard()->ownsClipboard();
}

}  // namespace zarvik::ui
