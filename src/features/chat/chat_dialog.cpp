#include "chat/chat_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "zarvik/ui/toolbar_glyphs.h"

namespace zarvik::ui {

ChatDialog::ChatDialog(features::ChatDialogEvents& events, const QString& remoteName)
    : events_(&events) {
  setObjectName("ChatDialog");
  setWindowTitle(remoteName.isEmpty() ? tr("Chat") : tr("Chat - %1").arg(remoteName));
  setWindowIcon(ProgramIcon());
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlag(Qt::WindowMinimizeButtonHint);
  resize(420, 360);

  history_ = new QTextEdit(this);
  history_->setObjectName("history");
  history_->setReadOnly(true);
  history_->setAcceptRichText(false);
  history_->setStyleSheet("QTextEdit { background: white; }");
  input_ = new QPlainTextEdit(this);
  input_->setObjectName("input");
  input_->setFixedHeight(input_->fontMetrics().lineSpacing() * 3 + 12);
  send_ = new QPushButton(tr("&Send"), this);
  send_->setObjectName("send");
  send_->setAutoDefault(false);
  auto* close = new QPushButton(tr("Close"), this);
  close->setAutoDefault(false);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(history_, 1);
  auto* row = new QHBoxLayout;
  row->addWidget(input_, 1);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(send_);
  buttons->addWidget(close);
  buttons->addStretch();
  row->addLayout(buttons);
  layout->addLayout(row);

  // Enter in the input sends: the chat sees the new line in the text.
  connect(input_, &QPlainTextEdit::textChanged, this, [this] {
    if (events_) events_->InputChanged(input_->toPlainText().toStdString());
  });
  connect(send_, &QPushButton::clicked, this, [this] {
    if (events_) events_->SendPressed(input_->toPlainText().toStdString());
    input_->setFocus();
  });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(this, &QDialog::finished, this, [this] { TellClosed(); });
  input_->setFocus();
}

ChatDialog::~ChatDialog() { TellClosed(); }

void ChatDialog::TellClosed() {
  if (auto* e = std::exchange(events_, nullptr)) e->ChatClosed();
}

void ChatDialog::AppendHistory(const std::string& label, const std::string& text, uint32_t colour,
                               const std::string& time) {
  QTextCursor cursor(history_->document());
  cursor.movePosition(QTextCursor::End);
  if (!time.empty()) {
    QTextCharFormat timeFormat;
    timeFormat.setForeground(QColor::fromRgb(0x888888));
    cursor.insertText(QString::fromStdString(time) + QLatin1Char(' '), timeFormat);
  }
  if (!label.empty()) {
    QTextCharFormat labelFormat;
    labelFormat.setForeground(QColor::fromRgb(colour));
    labelFormat.setFontWeight(QFont::Bold);
    cursor.insertText(QStringLiteral("<%1>: ").arg(QString::fromStdString(label)), labelFormat);
  }
  if (!text.empty()) {
    // insertText takes the text as it is: markup from the host stays text.
    QString t = QString::fromStdString(text);
    t.remove(QLatin1Char('\r'));
    cursor.insertText(t, QTextCharFormat());
  }
  ScrollToEnd();
}

void ChatDialog::ResetHistory(const std::string& text) {
  history_->setPlainText(QString::fromStdString(text));
  ScrollToEnd();
}

void ChatDialog::ClearInput() { input_->clear(); }

void ChatDialog::ScrollToEnd() {
  QScrollBar* bar = history_->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void ChatDialog::ShowChat(bool show) {
  if (show) {
    showNormal();
    raise();
    activateWindow();
  } else {
    showMinimized();
  }
}

void ChatDialog::Attention() {
  // Shown and raised, but the keyboard stays where the technician has it.
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  raise();
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  QApplication::alert(this);
}

bool ChatDialog::Active() const { return isActiveWindow(); }

void ChatDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && events_ && !ending_)
    events_->ChatActivated();
}

void ChatDialog::End() {
  ending_ = true;
  accept();
}

void ChatDialog::reject() {
  // Cancel, Escape or the close box: the host learns the chat was closed.
  if (!ending_ && events_) events_->ChatCancelled();
  ending_ = true;
  QDialog::reject();
}

}  // namespace zarvik::ui
