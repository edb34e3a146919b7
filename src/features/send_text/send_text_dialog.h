// The dialog that asks for a text for the remote computer to open (1867).
#pragma once

#include <QDialog>

class QLineEdit;

namespace zarvik::ui {

class SendTextDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kMaxText = 256;
  explicit SendTextDialog(QWidget* parent);
  QLineEdit* edit() const { return edit_; }
  std::string text() const;

 private:
  QLineEdit* edit_ = nullptr;
};

}  // namespace zarvik::ui
