#include "launcher/launcher_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <utility>

#include "zarvik/session/resources.h"
#include "zarvik/ui/nested_loop.h"
#include "zarvik/ui/toolbar_glyphs.h"

namespace zarvik::ui {
namespace {

QString Text(int id) { return QString::fromStdString(res::LoadString(id)); }

constexpr int kProgramTab = 0, kToolTab = 1, kAddressTab = 2;
// The edits hold what a 256-byte buffer holds.
constexpr int kMaxChars = 255;

QListWidget* ItemList(int firstString, int count, QWidget* parent) {
  auto* list = new QListWidget(parent);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setIconSize(QSize(16, 16));
  for (int i = 0; i < count; ++i)
    list->addItem(new QListWidgetItem(LaunchItemIcon(firstString + i), Text(firstString + i)));
  list->setCurrentRow(0);
  return list;
}

}  // namespace

LauncherDialog::LauncherDialog(features::LauncherEvents& events, QWidget* parent)
    : QDialog(parent), events_(&events) {
  setObjectName("LauncherDialog");
  setWindowTitle(Text(res::IDS_TIP_FAVOURITES));
  setWindowIcon(ProgramIcon());
  setAttribute(Qt::WA_DeleteOnClose);

  tabs_ = new QTabWidget(this);
  programs_ = ItemList(4110, 4, this);
  programs_->setObjectName("programs");
  tools_ = ItemList(4120, 13, this);
  tools_->setObjectName("tools");
  tabs_->addTab(programs_, Text(res::IDS_TAB_PROGRAMS));
  tabs_->addTab(tools_, Text(res::IDS_TAB_TOOLS));

  auto* page = new QWidget(this);
  favourites_ = new QTableWidget(0, 2, page);
  favourites_->setObjectName("favourites");
  favourites_->setHorizontalHeaderLabels({tr("Name"), tr("URL")});
  favourites_->setColumnWidth(0, 88);
  favourites_->setColumnWidth(1, 222);
  favourites_->horizontalHeader()->setStretchLastSection(true);
  favourites_->setSelectionBehavior(QAbstractItemView::SelectRows);
  favourites_->setSelectionMode(QAbstractItemView::SingleSelection);
  favourites_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  favourites_->setShowGrid(true);
  favourites_->verticalHeader()->hide();
  url_ = new QLineEdit(page);
  url_->setObjectName("url");
  url_->setReadOnly(true);  // the address is the selected favourite's
  auto* add = new QPushButton(tr("&Add..."), page);
  add->setObjectName("add");
  auto* remove = new QPushButton(tr("&Delete"), page);
  remove->setObjectName("delete");
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->addWidget(favourites_);
  auto* urlRow = new QHBoxLayout;
  urlRow->addWidget(url_, 1);
  urlRow->addWidget(add);
  urlRow->addWidget(remove);
  pageLayout->addLayout(urlRow);
  tabs_->addTab(page, Text(res::IDS_TAB_WEB_ADDRESSES));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons);
  resize(420, 320);

  for (const features::Favourite& f : events.Favourites()) AppendFavourite(f);

  connect(programs_, &QListWidget::currentRowChanged, this,
          [this](int row) { programItem_ = row; });
  connect(tools_, &QListWidget::currentRowChanged, this, [this](int row) { toolItem_ = row; });
  connect(programs_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    programItem_ = programs_->row(item);
    if (events_) events_->Activate(kProgramTab, programItem_, "");
  });
  connect(tools_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    toolItem_ = tools_->row(item);
    if (events_) events_->Activate(kToolTab, toolItem_, "");
  });
  connect(favourites_, &QTableWidget::itemSelectionChanged, this, [this] {
    const auto rows = favourites_->selectionModel()->selectedRows();
    SelectFavourite(rows.isEmpty() ? -1 : rows.first().row());
  });
  connect(favourites_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    SelectFavourite(row);
    if (events_ && row >= 0) events_->Activate(kAddressTab, row, currentUrl_);
  });
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int) {
    if (QWidget* w = tabs_->currentWidget()) w->setFocus();
  });
  connect(add, &QPushButton::clicked, this, &LauncherDialog::AddFavourite);
  connect(remove, &QPushButton::clicked, this, &LauncherDialog::DeleteFavourite);
  connect(buttons, &QDialogButtonBox::accepted, this, &LauncherDialog::Confirm);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(this, &QDialog::finished, this, [this] {
    if (auto* e = std::exchange(events_, nullptr)) e->LauncherClosed();
  });
  programs_->setFocus();
}

LauncherDialog::~LauncherDialog() {
  if (auto* e = std::exchange(events_, nullptr)) e->LauncherClosed();
}

void LauncherDialog::Forget() {
  events_ = nullptr;
  close();
}

void LauncherDialog::Raise() {
  show();
  raise();
  activateWindow();
}

void LauncherDialog::Confirm() {
  if (!events_) return;
  const int tab = tabs_->currentIndex();
  const int item = tab == kProgramTab ? programItem_ : tab == kToolTab ? toolItem_ : favouriteRow_;
  events_->Confirm(tab, item, currentUrl_);
}

void LauncherDialog::SelectFavourite(int row) {
  favouriteRow_ = row;
  QTableWidgetItem* item = row >= 0 ? favourites_->item(row, 1) : nullptr;
  currentUrl_ = item ? item->text().toStdString() : std::string();
  url_->setText(QString::fromStdString(currentUrl_));
}

void LauncherDialog::AppendFavourite(const features::Favourite& f) {
  const int row = favourites_->rowCount();
  favourites_->insertRow(row);
  favourites_->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(f.name)));
  favourites_->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(f.url)));
}

void LauncherDialog::AddFavourite() {
  AddFavouriteDialog dialog(
      [this](const std::string& name, const std::string& url) {
        if (!events_ || !events_->AddFavourite(name, url)) return false;
        AppendFavourite({name, url});
        return true;
      },
      this);
  NestedLoop nested(this, &dialog);
  dialog.exec();
}

void LauncherDialog::DeleteFavourite() {
  if (!events_) return;
  std::optional<std::string> name;
  if (favouriteRow_ >= 0 && favourites_->item(favouriteRow_, 0))
    name = favourites_->item(favouriteRow_, 0)->text().toStdString();
  if (!events_->DeleteFavourite(name)) return;
  favourites_->removeRow(favouriteRow_);
  favourites_->clearSelection();
  SelectFavourite(-1);
}

AddFavouriteDialog::AddFavouriteDialog(
    std::function<bool(const std::string&, const std::string&)> accept, QWidget* parent)
    : QDialog(parent) {
  setObjectName("AddFavouriteDialog");
  setWindowTitle(tr("Add a favourite"));
  setWindowIcon(ProgramIcon());
  name_ = new QLineEdit(this);
  name_->setMaxLength(kMaxChars);
  address_ = new QLineEdit(this);
  address_->setMaxLength(kMaxChars);
  address_->setMinimumWidth(260);
  auto* form = new QFormLayout;
  form->addRow(tr("&Name:"), name_);
  form->addRow(tr("&URL:"), address_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this, accept = std::move(accept)] {
    if (accept(name_->text().toStdString(), address_->text().toStdString())) QDialog::accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  name_->setFocus();
}

}  // namespace zarvik::ui
