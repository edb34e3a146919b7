#include "zarvik/ui/session_dialogs.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <vector>

#include "zarvik/platform/registry.h"
#include "zarvik/session/language.h"
#include "zarvik/session/resources.h"
#include "zarvik/ui/nested_loop.h"
#include "zarvik/ui/toolbar_glyphs.h"

namespace zarvik::ui {

namespace {
// A label for a text of the resource module, which is a file like any other
// outside text: shown as it stands.
QLabel* PlainLabel(const std::string& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromStdString(text));
  return label;
}
}  // namespace

RelayProgress::RelayProgress(Hooks hooks, QWidget* parent)
    : QDialog(parent), hooks_(std::move(hooks)) {
  setWindowTitle(QString::fromStdString(res::LoadString(res::IDS_CONNECTING_TITLE)));
  setWindowIcon(ProgramIcon());
  setObjectName("1105");
  auto* layout = new QVBoxLayout(this);
  bar_ = new QProgressBar(this);
  bar_->setObjectName("1139");
  bar_->setRange(0, 100);
  bar_->setValue(0);
  status_ = new QLabel(this);
  status_->setObjectName("1140");
  status_->setTextFormat(Qt::PlainText);  // relay texts are never markup
  status_->setMinimumWidth(320);
  auto* buttons = new QHBoxLayout;
  auto* relay = new QPushButton(tr("Connect through the relay server"), this);
  relay->setObjectName("1164");
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName("2");
  buttons->addStretch();
  buttons->addWidget(relay);
  buttons->addWidget(cancel);
  layout->addWidget(status_);
  layout->addWidget(bar_);
  layout->addLayout(buttons);
  connect(relay, &QPushButton::clicked, this, [this] {
    if (hooks_.relaunch && hooks_.relaunch() && hooks_.abandon) hooks_.abandon();
  });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

// QProgressBar ignores a value outside its range, so without the clamp 101 would leave the old
// value standing instead of showing 100.
void RelayProgress::SetPercent(int percent) { bar_->setValue(std::clamp(percent, 0, 100)); }
void RelayProgress::SetStatus(const std::string& text) {
  status_->setText(QString::fromStdString(text));
}
int RelayProgress::percent() const { return bar_->value(); }
QString RelayProgress::status() const { return status_->text(); }

// Cancel, the Escape key and closing the window all end up here. QDialog::reject is not called, so
// the dialog stays up if the hook returns.
void RelayProgress::reject() {
  if (hooks_.abandon) hooks_.abandon();
}

void RelayProgress::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window from being closed by Qt; reject alone decides what
  // follows.
  event->ignore();
  reject();
}

ConnectFailDialog::ConnectFailDialog(std::function<void(const std::string&)> openUrl,
                                     QWidget* parent)
    : QDialog(parent) {
  setObjectName("1160");
  setWindowTitle(QString::fromStdString(res::LoadString(res::IDS_CAPTION)));
  setWindowIcon(ProgramIcon());
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PlainLabel(res::LoadString(res::IDS_FORWARD_UNREACHABLE), this));
  auto* buttons = new QHBoxLayout;
  auto* help = new QPushButton(tr("Help"), this);
  help->setObjectName("1161");
  auto* relay = new QPushButton(tr("Connect through the relay server"), this);
  relay->setObjectName("1164");
  buttons->addWidget(help);
  buttons->addStretch();
  buttons->addWidget(relay);
  layout->addLayout(buttons);
  connect(help, &QPushButton::clicked, this, [openUrl = std::move(openUrl)] {
    if (openUrl) openUrl(res::LoadString(res::IDS_HELP_PAGE));
  });
  connect(relay, &QPushButton::clicked, this, [this] { done(1); });
}

// The text must match with its quotation marks: "verdana" in quotes gives the bare name, the same
// word without them gives an empty string.
std::string PasswordDialog::FaceOf(const std::string& text) {
  if (text == "\"verdana\"") return "verdana";
  if (text == "\"돋움\"") return "돋움";
  if (text == "\"MS Pゴシック\"") return "MS Pゴシック";
  return {};
}

PasswordDialog::PasswordDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("1108");
  setWindowTitle(QString::fromStdString(res::LoadString(res::IDS_PASSWORD_TITLE)));
  setWindowIcon(ProgramIcon());
  auto* layout = new QVBoxLayout(this);
  std::string face = FaceOf(res::LoadString(res::IDS_PASSWORD_FONT));
  if (!face.empty()) {
    auto* line = PlainLabel(res::LoadString(res::IDS_PASSWORD_LINE), this);
    QFont f(QString::fromStdString(face));
    f.setPixelSize(12);
    f.setBold(true);
    line->setFont(f);
    layout->addWidget(line);
  }
  hint_ = PlainLabel("", this);
  hint_->setObjectName("hint");
  hint_->setVisible(false);
  layout->addWidget(hint_);
  edit_ = new QLineEdit(this);
  edit_->setObjectName("1141");
  edit_->setEchoMode(QLineEdit::Password);
  edit_->setMaxLength(255);
  edit_->setMinimumWidth(260);
  layout->addWidget(edit_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void PasswordDialog::SetHint(const std::string& hint) {
  hint_->setText(QString::fromStdString(hint));
  hint_->setVisible(!hint.empty());
}

namespace {
int gOpenNotices = 0;
std::vector<std::function<void()>>& NoticeWaiters() {
  static std::vector<std::function<void()>> waiters;
  return waiters;
}
}  // namespace

void EndNotice::Show(const std::string& title, const std::string& text) {
  auto* box = new QMessageBox(QMessageBox::Warning,
                              QString::fromStdString(res::LoadString(res::IDS_CAPTION)),
                              QString::fromStdString(text), QMessageBox::Ok);
  box->setObjectName("ZarvikEndNotice");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->setWindowModality(Qt::NonModal);
  // Texts from hosts and relays are shown as they stand, never as markup.
  box->setTextFormat(Qt::PlainText);
  if (!title.empty())
    box->setInformativeText(
        QString::fromStdString(Localized("Session: %1")).arg(QString::fromStdString(title)));
  box->setWindowTitle(title.empty() ? QString::fromStdString(Localized("Session ended"))
                                    : QString::fromStdString(Localized("Session ended - %1"))
                                          .arg(QString::fromStdString(title)));
  ++gOpenNotices;
  QObject::connect(box, &QObject::destroyed, [] {
    if (--gOpenNotices > 0) return;
    std::vector<std::function<void()>> ready;
    ready.swap(NoticeWaiters());
    for (auto& fn : ready) fn();
  });
  // How long it stays unattended: "vEndNoticeSeconds" of the settings key.
  uint32_t seconds = kSeconds;
  if (auto key = platform::Registry::Get().OpenKey(platform::Hive::LocalMachine,
                                                   res::LoadString(res::IDS_SETTINGS_KEY)))
    seconds = key->QueryDword("vEndNoticeSeconds").value_or(kSeconds);
  seconds = std::clamp<uint32_t>(seconds, 1, 24 * 3600);
  QTimer::singleShot(std::chrono::seconds(seconds), box, &QWidget::close);
  box->show();
  box->raise();
}

int EndNotice::Open() { return gOpenNotices; }

void EndNotice::WhenNoneOpen(std::function<void()> fn) {
  if (gOpenNotices == 0) {
    fn();
    return;
  }
  NoticeWaiters().push_back(std::move(fn));
}

std::optional<std::string> PasswordDialog::Ask() {
  adjustSize();
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect work = s->availableGeometry();
    move(work.center() - QPoint(width() / 2, height() / 2));
  }
  setWindowFlag(Qt::WindowStaysOnTopHint);
  edit_->setFocus();
  // Brought to the foreground once shown (modal windows must not be shown
  // before exec makes them modal).
  QTimer::singleShot(0, this, [this] {
    raise();
    activateWindow();
  });
  int answer;
  {
    NestedLoop nested(parentWidget(), this);
    answer = exec();
  }
  if (answer != QDialog::Accepted) return std::nullopt;
  std::string text = edit_->text().toStdString();
  edit_->clear();
  return text;
}

}  // namespace zarvik::ui
