#include "zarvik/ui/about_dialog.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "zarvik/build_config.h"
#include "zarvik/session/resources.h"
#include "zarvik/ui/nested_loop.h"
#include "zarvik/ui/toolbar_glyphs.h"

namespace zarvik::ui {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutDialog");
  const QString product = QString::fromStdString(res::LoadString(res::IDS_CAPTION));
  setWindowTitle(tr("About %1").arg(product));
  setWindowIcon(ProgramIcon());

  auto* icon = new QLabel(this);
  icon->setPixmap(ProgramIcon().pixmap(48, 48));
  icon->setAlignment(Qt::AlignTop);
  auto* name = new QLabel(product, this);
  name->setObjectName("product");
  QFont big = name->font();
  big.setPointSizeF(big.pointSizeF() * 1.3);
  big.setBold(true);
  name->setFont(big);
  auto* version =
      new QLabel(tr("ZarvikViewer version %1").arg(QString::fromLatin1(build::kVersion)), this);
  version->setObjectName("version");
  auto* what = new QLabel(tr("The technician's viewer for remote support sessions."), this);
  for (QLabel* l : {name, version, what}) l->setTextFormat(Qt::PlainText);

  // Nothing here to confirm or to cancel: one button closes it (Escape and
  // the close box still do too).
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);

  auto* texts = new QVBoxLayout;
  texts->addWidget(name);
  texts->addWidget(version);
  texts->addWidget(what);
  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addSpacing(12);
  top->addLayout(texts, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addSpacing(8);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  buttons->button(QDialogButtonBox::Ok)->setFocus();
}

int AboutDialog::Run(QWidget* parent) {
  AboutDialog dialog(parent);
  dialog.adjustSize();
  QScreen* screen =
      parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    QRect area = screen->geometry();
    dialog.move(area.center() - dialog.rect().center());
  }
  NestedLoop nested(parent, &dialog);
  return dialog.exec();
}

}  // namespace zarvik::ui
