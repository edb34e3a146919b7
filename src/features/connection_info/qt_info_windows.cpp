#include "connection_info/qt_info_windows.h"

#include "zarvik/features/window_contracts.h"

namespace zarvik::ui {

QtInfoWindows::~QtInfoWindows() {
  if (info_) delete info_.data();
}

void QtInfoWindows::OpenConnectionInfo(features::InfoDialogEvents& events) {
  auto* dialog = new ConnectionInfoDialog(events);
  info_ = dialog;
  dialog->show();
  events.InfoOpened(*dialog);
  dialog->Raise();
}

void AddConnectionInfoWindows(features::WindowContracts& contracts, QtShell&) {
  contracts.Provide<features::InfoWindows>(std::make_shared<QtInfoWindows>());
}

}  // namespace zarvik::ui
