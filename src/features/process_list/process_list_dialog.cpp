#include "process_list/process_list_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <utility>

#include "zarvik/session/resources.h"
#include "zarvik/ui/toolbar_glyphs.h"

namespace zarvik::ui {
namespace {

QString Text(int id) { return QString::fromStdString(res::LoadString(id)); }

}  // namespace

ProcessListDialog::ProcessListDialog(features::ProcessListEvents& events, QWidget* parent)
    : QDialog(parent), events_(&events) {
  setObjectName("ProcessListDialog");
  setWindowTitle(Text(res::IDS_TIP_PROCESSES));
  setWindowIcon(ProgramIcon());
  setAttribute(Qt::WA_DeleteOnClose);

  list_ = new QTableWidget(0, 2, this);
  list_->setHorizontalHeaderLabels({Text(res::IDS_PROCESS_COLUMN), Text(res::IDS_PATH_COLUMN)});
  list_->setColumnWidth(0, 200);
  list_->setColumnWidth(1, 800);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->verticalHeader()->hide();

  auto* refresh = new QPushButton(tr("&Refresh"), this);
  refresh->setObjectName("refresh");
  auto* end = new QPushButton(tr("&End process"), this);
  end->setObjectName("end");
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setDefault(true);
  auto* row = new QHBoxLayout;
  row->addWidget(refresh);
  row->addWidget(end);
  row->addStretch();
  row->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(row);
  resize(640, 400);

  connect(refresh, &QPushButton::clicked, this, [this] {
    if (events_) events_->RefreshRequested();
  });
  connect(end, &QPushButton::clicked, this, [this] {
    if (!events_) return;
    std::optional<uint32_t> id;
    const auto rows = list_->selectionModel()->selectedRows();
    if (!rows.isEmpty())
      if (QTableWidgetItem* item = list_->item(rows.first().row(), 0))
        id = item->data(Qt::UserRole).toUInt();
    events_->KillRequested(id);
  });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(this, &QDialog::finished, this, [this] {
    if (auto* e = std::exchange(events_, nullptr)) e->ProcessListClosed();
  });
}

ProcessListDialog::~ProcessListDialog() {
  if (auto* e = std::exchange(events_, nullptr)) e->ProcessListClosed();
}

void ProcessListDialog::SetRows(const std::vector<features::ProcessRow>& rows) {
  list_->setRowCount(0);
  list_->setRowCount(int(rows.size()));
  for (int r = 0; r < int(rows.size()); ++r) {
    const features::ProcessRow& p = rows[size_t(r)];
    // Names from the host: items show text only.
    auto* name = new QTableWidgetItem(QString::fromStdString(p.name));
    name->setData(Qt::UserRole, p.id);
    list_->setItem(r, 0, name);
    list_->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(p.path)));
  }
}

void ProcessListDialog::Forget() {
  events_ = nullptr;
  close();
}

void ProcessListDialog::Raise() {
  show();
  raise();
  activateWindow();
}

}  // namespace zarvik::ui
