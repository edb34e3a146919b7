#include "send_text/send_text_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "zarvik/ui/toolbar_glyphs.h"

namespace zarvik::ui {

SendTextDialog::SendTextDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("SendTextDialog");
  setWindowTitle(tr("Send a text"));
  setWindowIcon(ProgramIcon());
  auto* prompt = new QLabel(tr("Text or web address for the remote computer to open:"), this);
  edit_ = new QLineEdit(this);
  edit_->setObjectName("text");
  edit_->setMaxLength(kMaxText);
  edit_->setMinimumWidth(360);
  prompt->setBuddy(edit_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(prompt);
  layout->addWidget(edit_);
  layout->addWidget(buttons);
  edit_->setFocus();
}

std::string SendTextDialog::text() const { return edit_->text().toStdString(); }

}  // namespace zarvik::ui
