#include "options/options_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "zarvik/common/code_page.h"
#include "zarvik/session/language.h"
#include "zarvik/session/resources.h"
#include "zarvik/ui/toolbar_glyphs.h"

namespace zarvik::ui {
namespace {

QString Text(int id) { return QString::fromStdString(res::LoadString(id)); }

constexpr int kMaxModeC = 50000;

// Keys the host key may be: ones the host rarely needs on their own, each an
// X keysym.
constexpr struct {
  const char* label;
  uint32_t keysym;
} kHostKeys[] = {
    {"Right Ctrl", 0xFFE4}, {"Right Alt", 0xFFEA},   {"Right Windows", 0xFFEC},
    {"Menu", 0xFF67},       {"Scroll Lock", 0xFF14}, {"Pause", 0xFF13},
};

QCheckBox* Check(const QString& text, const char* name, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(name);
  return box;
}

}  // namespace

OptionsDialog::OptionsDialog(features::OptionsEvents& events, QWidget* parent)
    : QDialog(parent), events_(&events) {
  setObjectName("OptionsDialog");
  setWindowTitle(Text(res::IDS_OPTIONS_TITLE));
  setWindowIcon(ProgramIcon());
  setAttribute(Qt::WA_DeleteOnClose);

  auto* page = new QWidget(this);
  auto* pageLayout = new QVBoxLayout(page);

  auto* qualityBox = new QGroupBox(tr("Display quality"), page);
  auto* qualityLayout = new QVBoxLayout(qualityBox);
  quality_ = new QButtonGroup(this);
  const char* qualities[] = {"&8 colours", "&64 colours", "&256 colours", "&Normal", "&Best"};
  for (int i = 0; i < 5; ++i) {
    auto* b = new QRadioButton(tr(qualities[i]), qualityBox);
    b->setObjectName(QString("quality%1").arg(i));
    quality_->addButton(b, i);
    qualityLayout->addWidget(b);
  }
  pageLayout->addWidget(qualityBox);

  auto* hostBox = new QGroupBox(tr("Remote computer"), page);
  auto* hostLayout = new QVBoxLayout(hostBox);
  modeA_ = Check(tr("Host mode &A"), "modeA", hostBox);
  modeB_ = Check(tr("Host mode &B"), "modeB", hostBox);
  modeC_ = new QSpinBox(hostBox);
  modeC_->setObjectName("modeC");
  modeC_->setRange(0, 65535);  // a larger value is capped on OK, as typed ones are
  remoteCursor_ = Check(tr("Remote &cursor"), "remoteCursor", hostBox);
  driverMode_ = Check(tr("&Driver capture"), "driverMode", hostBox);
  auto* modeCRow = new QFormLayout;
  modeCRow->addRow(tr("Host &value (at most 50000):"), modeC_);
  // The host's own settings: the viewer takes them from the host when the
  // session starts and sends them back on OK; what they mean is up to the
  // remote software, so the tips say what the viewer does with them.
  const QString hostSetting =
      tr("%1, reported by the remote computer when the session starts and sent back to it "
         "when you press OK. What it changes is up to the remote software: change it only "
         "when its documentation or your support desk asks you to.");
  modeA_->setToolTip(hostSetting.arg(tr("The remote software's first mode flag")));
  modeB_->setToolTip(hostSetting.arg(tr("The remote software's second mode flag")));
  modeC_->setToolTip(hostSetting.arg(tr("A number setting of the remote software (0 to 50000)")));
  hostLayout->addWidget(modeA_);
  hostLayout->addWidget(modeB_);
  hostLayout->addLayout(modeCRow);
  hostLayout->addWidget(remoteCursor_);
  hostLayout->addWidget(driverMode_);
  pageLayout->addWidget(hostBox);

  autoScroll_ = Check(tr("&Auto scroll"), "autoScroll", page);
  trackPointer_ = Check(tr("&Track the pointer locally"), "trackPointer", page);
  screenClient_ = Check(tr("Run the &screen sharing client"), "screenClient", page);
  chatTranscript_ = Check(tr("Keep chat &transcripts"), "chatTranscript", page);
  optionFlag_ = Check(tr("&Further option"), "optionFlag", page);
  fullScreenStretch_ = Check(tr("Stretch the desktop to fill the screen in &full screen"),
                             "fullScreenStretch", page);
  fullScreenStretch_->setToolTip(
      tr("Full screen scales each direction on its own, so the picture fills the monitor but "
         "may look distorted; otherwise it keeps its shape between borders."));
  optionFlag_->setToolTip(
      tr("A spare switch kept with this viewer's options for the remote software; the viewer "
         "itself changes nothing when it is set."));
  for (QWidget* w : {static_cast<QWidget*>(autoScroll_), static_cast<QWidget*>(trackPointer_),
                     static_cast<QWidget*>(screenClient_), static_cast<QWidget*>(chatTranscript_),
                     static_cast<QWidget*>(optionFlag_), static_cast<QWidget*>(fullScreenStretch_)})
    pageLayout->addWidget(w);
  codePage_ = new QComboBox(page);
  codePage_->setObjectName("hostCodePage");
  for (const CodePage& c : KnownCodePages())
    codePage_->addItem(QString::fromStdString(Localized(c.label)), c.number);
  auto* codePageRow = new QFormLayout;
  codePageRow->addRow(tr("Remote &text code page:"), codePage_);
  pageLayout->addLayout(codePageRow);
  hostKey_ = new QComboBox(page);
  hostKey_->setObjectName("hostKey");
  for (const auto& k : kHostKeys) hostKey_->addItem(tr(k.label), uint(k.keysym));
  auto* hostKeyRow = new QFormLayout;
  hostKeyRow->addRow(tr("&Host key (with F: full screen, G: keyboard grab, M: menu):"), hostKey_);
  pageLayout->addLayout(hostKeyRow);
  auto* chatFolder = new QPushButton(tr("Open the &chat folder"), page);
  chatFolder->setObjectName("chatFolder");
  auto* chatRow = new QHBoxLayout;
  chatRow->addStretch();
  chatRow->addWidget(chatFolder);
  pageLayout->addLayout(chatRow);

  auto* recordBox = new QGroupBox(tr("Recording"), page);
  auto* recordLayout = new QHBoxLayout(recordBox);
  recordAvi_ = new QRadioButton(tr("AVI &video"), recordBox);
  recordAvi_->setObjectName("recordAvi");
  recordOther_ = new QRadioButton(tr("Session &log"), recordBox);
  recordOther_->setObjectName("recordOther");
  recordLayout->addWidget(recordAvi_);
  recordLayout->addWidget(recordOther_);
  pageLayout->addWidget(recordBox);

  auto* tabs = new QTabWidget(this);
  tabs->addTab(page, Text(res::IDS_OPTIONS_PAGE));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  defaults_ = buttons->addButton(tr("&Defaults"), QDialogButtonBox::ResetRole);
  defaults_->setObjectName("defaults");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addWidget(buttons);

  SetValues(events.CurrentOptions());

  connect(defaults_, &QPushButton::clicked, this, [this] {
    if (events_) SetValues(events_->DefaultOptions(Values()));
  });
  connect(chatFolder, &QPushButton::clicked, this, [this] {
    if (events_) events_->OpenChatFolder();
  });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (events_) events_->AcceptOptions(Values());
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(this, &QDialog::finished, this, [this] {
    if (auto* e = std::exchange(events_, nullptr)) e->OptionsClosed();
  });
}

OptionsDialog::~OptionsDialog() {
  if (auto* e = std::exchange(events_, nullptr)) e->OptionsClosed();
}

void OptionsDialog::Forget() {
  events_ = nullptr;
  close();
}

void OptionsDialog::Raise() {
  show();
  raise();
  activateWindow();
}

void OptionsDialog::SetValues(const features::OptionValues& v) {
  shown_ = v;
  autoScroll_->setChecked(v.autoScroll);
  if (QAbstractButton* b = quality_->button(v.qualityPreset)) b->setChecked(true);
  for (QAbstractButton* b : quality_->buttons()) b->setEnabled(v.qualityEnabled);
  modeA_->setChecked(v.modeA);
  modeA_->setEnabled(v.modeAEnabled);
  modeB_->setChecked(v.modeB);
  modeC_->setValue(v.modeC);
  screenClient_->setChecked(v.runScreenClient);
  remoteCursor_->setChecked(v.remoteCursor);
  trackPointer_->setChecked(v.trackPointer);
  driverMode_->setChecked(v.driverMode);
  chatTranscript_->setChecked(v.chatTranscript);
  optionFlag_->setChecked(v.optionFlag);
  fullScreenStretch_->setChecked(v.fullScreenStretch);
  recordAvi_->setChecked(v.recordToAvi == 1);
  recordOther_->setChecked(v.recordToAvi != 1);
  const int at = codePage_->findData(v.hostCodePage);
  codePage_->setCurrentIndex(at >= 0 ? at : 0);
  // A key set in the registry by hand stays what it is.
  int key = hostKey_->findData(uint(v.hostKey));
  if (key < 0 && v.hostKey != 0) {
    hostKey_->addItem(tr("Key 0x%1").arg(v.hostKey, 4, 16, QChar('0')), uint(v.hostKey));
    key = hostKey_->count() - 1;
  }
  hostKey_->setCurrentIndex(key >= 0 ? key : 0);
}

features::OptionValues OptionsDialog::Values() const {
  features::OptionValues v = shown_;
  v.autoScroll = autoScroll_->isChecked();
  v.fullScreenStretch = fullScreenStretch_->isChecked();
  if (quality_->checkedId() >= 0) v.qualityPreset = quality_->checkedId();
  v.modeA = modeA_->isChecked();
  v.modeB = modeB_->isChecked();
  v.modeC = std::min(modeC_->value(), kMaxModeC);
  v.runScreenClient = screenClient_->isChecked();
  v.remoteCursor = remoteCursor_->isChecked();
  v.trackPointer = trackPointer_->isChecked();
  v.driverMode = driverMode_->isChecked();
  v.chatTranscript = chatTranscript_->isChecked();
  v.optionFlag = optionFlag_->isChecked();
  v.recordToAvi = recordAvi_->isChecked() ? 1 : 0;
  if (codePage_->currentIndex() >= 0) v.hostCodePage = codePage_->currentData().toInt();
  if (hostKey_->currentIndex() >= 0) v.hostKey = hostKey_->currentData().toUInt();
  return v;
}

}  // namespace zarvik::ui
