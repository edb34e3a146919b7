#include "connection_info/connection_info_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "zarvik/ui/toolbar_glyphs.h"

namespace zarvik::ui {
namespace {

QLabel* Field(QWidget* parent) {
  auto* label = new QLabel(parent);
  // The host and the relay name these things: never markup.
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setMinimumWidth(260);
  return label;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

ConnectionInfoDialog::ConnectionInfoDialog(features::InfoDialogEvents& events) : events_(&events) {
  setObjectName("ConnectionInfoDialog");
  setWindowTitle(tr("Connection information"));
  setWindowIcon(ProgramIcon());
  setAttribute(Qt::WA_DeleteOnClose);

  auto* connection = new QGroupBox(tr("Connection"), this);
  auto* cf = new QFormLayout(connection);
  kind_ = Field(connection);
  name_ = Field(connection);
  peer1_ = Field(connection);
  peer2_ = Field(connection);
  cf->addRow(tr("Kind:"), kind_);
  cf->addRow(tr("Desktop:"), name_);
  cf->addRow(tr("Address 1:"), peer1_);
  cf->addRow(tr("Address 2:"), peer2_);

  auto* host = new QGroupBox(tr("Remote computer"), this);
  auto* hf = new QFormLayout(host);
  static const char* const kFactNames[kHostFacts] = {
      QT_TR_NOOP("System:"),  QT_TR_NOOP("Computer:"), QT_TR_NOOP("User:"),
      QT_TR_NOOP("Address:"), QT_TR_NOOP("Hardware:"), QT_TR_NOOP("Host program:"),
      QT_TR_NOOP("Screen:")};
  for (int i = 0; i < kHostFacts; ++i) {
    facts_[i] = Field(host);
    hf->addRow(tr(kFactNames[i]), facts_[i]);
  }

  auto* traffic = new QGroupBox(tr("Traffic"), this);
  auto* tf = new QFormLayout(traffic);
  received_ = Field(traffic);
  sent_ = Field(traffic);
  tf->addRow(tr("Received:"), received_);
  tf->addRow(tr("Sent:"), sent_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(connection);
  layout->addWidget(host);
  layout->addWidget(traffic);
  layout->addWidget(buttons);
  buttons->button(QDialogButtonBox::Ok)->setFocus();

  connect(&timer_, &QTimer::timeout, this, [this] {
    if (events_) events_->InfoTick();
  });
  timer_.start(1000);
  connect(this, &QDialog::finished, this, [this] {
    timer_.stop();
    TellClosed();
  });
  adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

ConnectionInfoDialog::~ConnectionInfoDialog() { TellClosed(); }

void ConnectionInfoDialog::TellClosed() {
  if (auto* e = std::exchange(events_, nullptr)) e->InfoClosed();
}

void ConnectionInfoDialog::SetFacts(const features::ConnectionFacts& facts) {
  // The kinds are the viewer's own words, shown in the technician's language.
  kind_->setText(tr(facts.kind.c_str()));
  name_->setText(Q(facts.desktopName));
  peer1_->setText(Q(facts.peerAddress1));
  peer2_->setText(Q(facts.peerAddress2));
  // The size stands where the host's last fact goes until the host answers.
  facts_[kHostFacts - 1]->setText(Q(facts.size));
}

void ConnectionInfoDialog::SetHostFacts(const std::vector<std::string>& facts) {
  for (int i = 0; i < kHostFacts; ++i)
    facts_[i]->setText(size_t(i) < facts.size() ? Q(facts[size_t(i)]) : QString());
}

void ConnectionInfoDialog::SetTraffic(const std::string& received, const std::string& sent) {
  received_->setText(Q(received));
  sent_->setText(Q(sent));
}

void ConnectionInfoDialog::Raise() {
  show();
  raise();
  activateWindow();
}

void ConnectionInfoDialog::End() {
  timer_.stop();
  TellClosed();
  done(1);
}

QString ConnectionInfoDialog::kind() const { return kind_->text(); }
QString ConnectionInfoDialog::hostFact(int i) const { return facts_[i]->text(); }
QString ConnectionInfoDialog::received() const { return received_->text(); }
QString ConnectionInfoDialog::sent() const { return sent_->text(); }
QString ConnectionInfoDialog::desktopName() const { return name_->text(); }
QString ConnectionInfoDialog::peer(int i) const { return i == 1 ? peer1_->text() : peer2_->text(); }

}  // namespace zarvik::ui
