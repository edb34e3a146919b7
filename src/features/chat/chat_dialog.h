// The chat window (dialog 1800): the history with coloured labels, the input
// and the Send button.  Everything shown is plain text.
#pragma once

#include <QDialog>

#include "chat/chat_windows.h"

class QPlainTextEdit;
class QTextEdit;
class QPushButton;

namespace zarvik::ui {

class ChatDialog : public QDialog, public features::ChatDialog {
  Q_OBJECT
 public:
  ChatDialog(features::ChatDialogEvents& events, const QString& remoteName);
  ~ChatDialog() override;

  void AppendHistory(const std::string& label, const std::string& text, uint32_t colour,
                     const std::string& time) override;
  void ResetHistory(const std::string& text) override;
  void ClearInput() override;
  void ShowChat(bool show) override;
  void Attention() override;
  void End() override;
  bool Active() const override;

  QTextEdit* history() const { return history_; }
  QPlainTextEdit* input() const { return input_; }
  QPushButton* sendButton() const { return send_; }

 public slots:
  void reject() override;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void ScrollToEnd();
  void TellClosed();

  features::ChatDialogEvents* events_;
  QTextEdit* history_ = nullptr;
  QPlainTextEdit* input_ = nullptr;
  QPushButton* send_ = nullptr;
  bool ending_ = false;
};

}  // namespace zarvik::ui
