// The program's information box (1106): its name, version and maker, closed by
// OK, Cancel, Escape or the close box.
#pragma once

#include <QDialog>

namespace zarvik::ui {

class AboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDialog(QWidget* parent);
  // Shows the box modally, centred on the screen that holds parent (or the
  // primary one); returns the dialog's result.
  static int Run(QWidget* parent);
};

}  // namespace zarvik::ui
