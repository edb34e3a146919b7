// The connection information's windows on Qt.
#pragma once

#include <QPointer>

#include "connection_info/connection_info_dialog.h"
#include "connection_info/info_windows.h"

namespace zarvik::ui {

class QtShell;

class QtInfoWindows : public features::InfoWindows {
 public:
  ~QtInfoWindows() override;
  void OpenConnectionInfo(features::InfoDialogEvents& events) override;
  // The open information dialog; null when none is open.
  ConnectionInfoDialog* info() const { return info_; }

 private:
  QPointer<ConnectionInfoDialog> info_;
};

}  // namespace zarvik::ui
