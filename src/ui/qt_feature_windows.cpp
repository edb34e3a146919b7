#include "zarvik/ui/qt_feature_windows.h"

#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <mutex>

#include "zarvik/framebuffer/framebuffer.h"
#include "zarvik/session/resources.h"
#include "zarvik/ui/connection_info_dialog.h"
#include "zarvik/ui/frame_window.h"
#include "zarvik/ui/gui_thread.h"
#include "zarvik/ui/nested_loop.h"
#include "zarvik/ui/save_bitmap.h"
#include "zarvik/ui/send_text_dialog.h"
#include "zarvik/ui/toolbar_glyphs.h"
#include "zarvik/ui/view_widget.h"

namespace zarvik::ui {
namespace {

QString Text(int id) { return QString::fromStdString(res::LoadString(id)); }

constexpr int kColumnWidth = 143;
constexpr int kIdChars = 12;

}  // namespace

// ------------------------------------------------------------------- picker

TechnicianPickerDialog::TechnicianPickerDialog(features::PickerDialogEvents& events,
                                               QWidget* parent)
    : QDialog(parent), events_(&events) {
  setObjectName("TechnicianPicker");
  setWindowTitle(tr("Pass to another technician"));
  setWindowIcon(ProgramIcon());
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);

  list_ = new QTableWidget(0, 2, this);
  list_->setHorizontalHeaderLabels({Text(4455), Text(4456)});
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

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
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

// ------------------------------------------------------------ restore overlay

RestoreOverlay::RestoreOverlay(QWidget* view) : QWidget(view) {
  setObjectName("DrawSesssionRestoreTextWindow");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setGeometry(view->rect());
  view->installEventFilter(this);
}

bool RestoreOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize)
    setGeometry(static_cast<QWidget*>(parent())->rect());
  return false;
}

void RestoreOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(OverlayFont());
  p.setPen(Qt::white);
  const QString text = Text(4409);
  const int top = height() / 2 - 30;
  p.drawText(QRect(0, top, width(), height() - top), Qt::AlignHCenter | Qt::AlignTop, text);
}

// ------------------------------------------------------------ the windows

QtFeatureWindows::QtFeatureWindows(std::function<SessionWindows*()> windows)
    : windows_(std::move(windows)) {}

QtFeatureWindows::~QtFeatureWindows() {
  if (picker_) delete picker_.data();
  if (overlay_) delete overlay_.data();
  if (info_) delete info_.data();
}

void QtFeatureWindows::OpenTechnicianPicker(features::PickerDialogEvents& events) {
  // The picker raises a dialog that is already open itself.
  SessionWindows* w = windows_();
  picker_ = new TechnicianPickerDialog(events, w ? w->frame() : nullptr);
  picker_->show();
  events.DialogOpened(*picker_);
}

void QtFeatureWindows::ShowRestoreOverlay() {
  SessionWindows* w = windows_();
  if (!w || !w->view()) return;
  if (w->framebuffer()) DarkenFramebuffer(*w->framebuffer());
  if (!overlay_) overlay_ = new RestoreOverlay(w->view());
  overlay_->raise();
  overlay_->show();
  w->view()->update();
}

}  // namespace zarvik::ui

namespace zarvik::ui {

// ---- Chat, connection information, text dialog, screen capture.

void QtFeatureWindows::OpenConnectionInfo(features::InfoDialogEvents& events) {
  auto* dialog = new ConnectionInfoDialog(events);
  info_ = dialog;
  dialog->show();
  events.InfoOpened(*dialog);
  dialog->Raise();
}

std::optional<std::string> QtFeatureWindows::AskLaunchText() {
  SessionWindows* w = windows_();
  SendTextDialog dialog(w ? w->frame() : nullptr);
  int answer;
  {
    NestedLoop nested(w ? w->frame() : nullptr, &dialog);
    answer = dialog.exec();
  }
  if (answer != QDialog::Accepted) return std::nullopt;
  return dialog.text();
}

bool QtFeatureWindows::SaveBitmapAs(const std::vector<uint32_t>& pixels, int w, int h,
                                    const std::string& path, int type, int quality) {
  return ui::SaveBitmapAs(pixels, w, h, path, type, quality);
}

ConnectionInfoDialog* QtFeatureWindows::info() const {
  return qobject_cast<ConnectionInfoDialog*>(info_.data());
}

}  // namespace zarvik::ui

// ------------------------------------------------------------ blocked input

namespace zarvik::ui {

void DrawBlockedNotice(fb::Framebuffer& framebuffer, int viewWidth, int viewHeight) {
  std::lock_guard<std::mutex> lock(framebuffer.mutex());
  if (framebuffer.width() <= 0 || framebuffer.height() <= 0) return;
  DarkenFramebufferLocked(framebuffer);
  QImage image(reinterpret_cast<uchar*>(framebuffer.row(0)), framebuffer.width(),
               framebuffer.height(), framebuffer.width() * 4, QImage::Format_RGB32);
  QPainter p(&image);
  p.setFont(OverlayFont());
  p.setPen(Qt::white);
  const int width = std::min(viewWidth, framebuffer.width());
  const int top = viewHeight / 2 - 30;
  p.drawText(QRect(0, top, width, std::max(0, framebuffer.height() - top)),
             Qt::AlignHCenter | Qt::AlignTop, Text(4463));
}

void QtFeatureWindows::ShowBlockedOverlay() {
  PostToGui([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.lock()) return;
    SessionWindows* w = windows_();
    if (!w || !w->view() || !w->framebuffer()) return;
    DrawBlockedNotice(*w->framebuffer(), w->view()->width(), w->view()->height());
    w->view()->update();
  });
}

}  // namespace zarvik::ui
