#include "hand_over/technician_picker_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <utility>

#include "zarvik/session/resources.h"
#include "zarvik/ui/toolbar_glyphs.h"

namespace zarvik::ui {
namespace {

QString Text(int id) { return QString::fromStdString(res::LoadString(id)); }

constexpr int kColumnWidth = 143;
constexpr int kIdChars = 12;

}  // namespace

TechnicianPickerDialog::TechnicianPickerDialog(features::PickerDialogEvents& events,
                                               QWidget* parent)
    : QDialog(parent), events_(&events) {
  setObjectName("TechnicianPicker");
  setWindowTitle(tr("Pass to another technician"));
  setWindowIcon(ProgramIcon());
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);

  list_ = new QTableWidget(0, 2, this);
  list_->setHorizontalHeaderLabels({Text(res::IDS_ID_COLUMN), Text(res::IDS_NAME_COLUMN)});
  list_->setColumnWidth(0, kColumnWidth);
  list_->setColumnWidth(1, kColumnWidth);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setShowGrid(true);
  list_->verticalHeader()->hide();
  list_->setMinimumWidth(2 * kColumnWidth + 24);

  edit_ = new QLineEdit(this);
  edit_->setMaxLength(kIdChars);

  auto* refresh = new QPushButton(tr("&Refresh"), this);
  refresh->setObjectName("refresh");
  auto* confirm = new QPushButton(tr("OK"), this);
  confirm->setObjectName("confirm");
  confirm->setDefault(true);
  auto* cancel = new QPushButton(tr("Cancel"), this);

  // Both fields say what they hold; the edit box takes an ID typed by hand
  // as well as the one of the row chosen.
  auto* listLabel = new QLabel(tr("&Technicians:"), this);
  listLabel->setBuddy(list_);
  auto* editLabel = new QLabel(tr("Technician &ID to pass the session to:"), this);
  editLabel->setBuddy(edit_);
  edit_->setPlaceholderText(tr("Choose a row or type an ID"));
  edit_->setToolTip(tr("The ID of the technician who takes the session over (at most %1 "
                       "characters)")
                        .arg(kIdChars));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(listLabel);
  layout->addWidget(list_);
  layout->addWidget(editLabel);
  layout->addWidget(edit_);
  auto* row = new QHBoxLayout;
  row->addWidget(refresh);
  row->addStretch();
  row->addWidget(confirm);
  row->addWidget(cancel);
  layout->addLayout(row);

  auto idOfRow = [this](int r) {
    QTableWidgetItem* item = list_->item(r, 0);
    return item ? item->text().toStdString() : std::string();
  };
  connect(list_, &QTableWidget::currentCellChanged, this, [this, idOfRow](int r, int, int, int) {
    if (r >= 0 && events_) events_->RowSelected(idOfRow(r));
  });
  connect(list_, &QTableWidget::cellDoubleClicked, this, [this, idOfRow](int r, int) {
    if (events_) events_->RowActivated(idOfRow(r));
  });
  connect(refresh, &QPushButton::clicked, this, [this] {
    if (events_) events_->RefreshRequested();
  });
  connect(confirm, &QPushButton::clicked, this, [this] {
    if (events_) events_->ConfirmRequested(edit_->text().toStdString());
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(this, &QDialog::finished, this, [this] {
    if (auto* e = std::exchange(events_, nullptr)) e->DialogClosed();
  });
}

TechnicianPickerDialog::~TechnicianPickerDialog() {
  if (auto* e = std::exchange(events_, nullptr)) e->DialogClosed();
}

void TechnicianPickerDialog::SetRows(const std::vector<Technician>& rows) {
  list_->setRowCount(0);
  list_->setRowCount(int(rows.size()));
  for (int r = 0; r < int(rows.size()); ++r) {
    list_->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(rows[size_t(r)].id)));
    list_->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(rows[size_t(r)].name)));
  }
}

void TechnicianPickerDialog::SetEditText(const std::string& id) {
  edit_->setText(QString::fromStdString(id));
}

void TechnicianPickerDialog::Raise() {
  show();
  raise();
  activateWindow();
}

void TechnicianPickerDialog::End() {
  if (ended_) return;
  ended_ = true;
  done(1);
}

}  // namespace zarvik::ui
