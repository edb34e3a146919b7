#include "zarvik/ui/qt_message_boxes.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "zarvik/ui/nested_loop.h"

namespace zarvik::ui {

using namespace platform;

int QtMessageBoxes::ShowOnGui(QWidget* parent, const std::string& text, const std::string& caption,
                              unsigned flags, bool* dontShowAgain) {
  QMessageBox box(parent);
  // Box texts come from hosts, relays and files: shown as they are, never as
  // markup that Qt would otherwise guess from the text.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(text));
  box.setWindowTitle(QString::fromStdString(caption));
  switch (flags & 0xF0) {
    case MB_ICONERROR:
      box.setIcon(QMessageBox::Critical);
      break;
    case MB_ICONQUESTION:
      box.setIcon(QMessageBox::Question);
      break;
    case MB_ICONWARNING:
      box.setIcon(QMessageBox::Warning);
      break;
    case MB_ICONINFORMATION:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      break;
  }
  if (flags & MB_TOPMOST) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  // Buttons in Windows' order; closing the box answers as Cancel/No would,
  // or OK when OK is the only button.
  QPushButton* first = nullptr;
  QPushButton* second = nullptr;
  int firstId = IDOK, secondId = IDCANCEL;
  switch (flags & 0xF) {
    case MB_OKCANCEL:
      first = box.addButton(QMessageBox::Ok);
      second = box.addButton(QMessageBox::Cancel);
      box.setEscapeButton(second);
      break;
    case MB_YESNO:
      first = box.addButton(QMessageBox::Yes);
      second = box.addButton(QMessageBox::No);
      firstId = IDYES;
      secondId = IDNO;
      box.setEscapeButton(second);
      break;
    default:
      first = box.addButton(QMessageBox::Ok);
      box.setEscapeButton(first);
      break;
  }
  box.setDefaultButton((flags & MB_DEFBUTTON2) && second ? second : first);
  QCheckBox* again = nullptr;
  if (dontShowAgain) {
    // The box owns the check box and outlives the read below.
    again = new QCheckBox(QMessageBox::tr("Don't show this again"), &box);
    again->setObjectName("dontShowAgain");
    again->setChecked(*dontShowAgain);
    box.setCheckBox(again);
  }
  {
    NestedLoop nested(parent, &box);
    box.exec();
  }
  if (again) *dontShowAgain = again->isChecked();
  QAbstractButton* clicked = box.clickedButton();
  if (second && clicked == second) return secondId;
  if (clicked == first) return firstId;
  return second ? secondId : firstId;
}

int QtMessageBoxes::Show(MessageTarget* owner, const std::string& text, const std::string& caption,
                         unsigned flags) {
  // Preset to the answer of a dismissed box; it stands if the call below never runs ShowOnGui.
  int answer = (flags & 0xF) == MB_YESNO ? IDNO : ((flags & 0xF) == MB_OKCANCEL ? IDCANCEL : IDOK);
  // An owner of another type, or null, gives a box without a parent.
  auto* known = dynamic_cast<WidgetOwner*>(owner);
  CallOnGui(gate_, [&] {
    QWidget* parent = known ? known->widget() : nullptr;
    answer = ShowOnGui(parent, text, caption, flags);
  });
  return answer;
}

}  // namespace zarvik::ui
