#include "zarvik/ui/qt_feature_shell.h"

#include <QAction>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <mutex>

#include "zarvik/framebuffer/framebuffer.h"
#include "zarvik/session/resources.h"
#include "zarvik/ui/frame_window.h"
#include "zarvik/ui/gui_queue.h"
#include "zarvik/ui/gui_thread.h"
#include "zarvik/ui/toolbar_glyphs.h"

namespace zarvik::ui {

NoticePopup::NoticePopup(const QString& text) {
  setObjectName("NoticePopup");
  setWindowTitle(QString::fromStdString(res::LoadString(res::IDS_CAPTION)));
  setWindowIcon(ProgramIcon());
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  label_ = new QLabel(this);
  // Names in notices come from other programs: never markup.
  label_->setTextFormat(Qt::PlainText);
  label_->setText(text);
  label_->setWordWrap(true);
  layout->addWidget(label_);
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  layout->addLayout(row);
}

QString NoticePopup::text() const { return label_->text(); }

QtShell::QtShell(std::function<SessionWindows*()> windows) : windows_(std::move(windows)) {}

QtShell::~QtShell() = default;

QWidget* QtShell::frame() const {
  SessionWindows* w = windows_();
  return w ? w->frame() : nullptr;
}

void QtShell::OnGui(std::function<void()> fn) {
  if (OnGuiThread()) {
    fn();
    return;
  }
  PostGui(std::move(fn));
}

void QtShell::PostGui(std::function<void()> fn) {
  PostToGui([alive = std::weak_ptr<int>(alive_), fn = std::move(fn)] {
    if (alive.lock()) fn();
  });
}

void QtShell::ShowNotice(const std::string& text) {
  PostToGui([text = QString::fromStdString(text)] {
    auto* popup = new NoticePopup(text);  // deletes itself when closed
    popup->show();
    popup->raise();
  });
}

void QtShell::HideFrame() {
  if (QWidget* f = frame()) f->hide();
}

void QtShell::ShowFrame() {
  if (QWidget* f = frame()) f->show();
}

void QtShell::RestoreFrame() {
  if (SessionWindows* w = windows_()) w->RestoreFrame();
}

std::string QtShell::FrameTitle() {
  QWidget* f = frame();
  return f ? f->windowTitle().toStdString() : std::string();
}

void QtShell::SetFrameTitle(const std::string& title) {
  if (SessionWindows* w = windows_()) w->SetTitle(title);
}

void QtShell::ShowToolbarButton(int id, bool shown) {
  if (SessionWindows* w = windows_())
    if (QAction* a = w->toolbarButton(id)) a->setVisible(shown);
}

void QtShell::CheckToolbarButton(int id, bool checked) {
  if (SessionWindows* w = windows_())
    if (QAction* a = w->toolbarButton(id)) a->setChecked(checked);
}

QFont OverlayFont() {
  QFont font("verdana");
  font.setPixelSize(30);
  font.setWeight(QFont::Bold);
  return font;
}

void DarkenFramebuffer(fb::Framebuffer& framebuffer) {
  std::lock_guard<std::mutex> lock(framebuffer.mutex());
  DarkenFramebufferLocked(framebuffer);
}

void DarkenFramebufferLocked(fb::Framebuffer& framebuffer) {
  // Black over the pixels at alpha 150: each channel keeps 105/255 of itself.
  constexpr uint32_t kKeep = 255 - 150;
  for (int y = 0; y < framebuffer.height(); ++y) {
    uint32_t* row = framebuffer.row(y);
    for (int x = 0; x < framebuffer.width(); ++x) {
      const uint32_t c = row[x];
      const uint32_t r = ((c >> 16) & 0xFF) * kKeep / 255;
      const uint32_t g = ((c >> 8) & 0xFF) * kKeep / 255;
      const uint32_t b = (c & 0xFF) * kKeep / 255;
      row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  }
}

}  // namespace zarvik::ui
