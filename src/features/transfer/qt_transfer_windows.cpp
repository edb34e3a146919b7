#include "transfer/qt_transfer_windows.h"

#include "zarvik/features/window_contracts.h"
#include "zarvik/ui/frame_window.h"
#include "zarvik/ui/qt_feature_shell.h"
#include "zarvik/ui/view_widget.h"

namespace zarvik::ui {

void QtTransferWindows::AcceptDrops(std::function<void(const std::vector<std::string>&)> drop) {
  // The view is the GUI thread's; the transfer asks from the session's threads too.
  shell_.OnGui([&shell = shell_, drop = std::move(drop)] {
    if (SessionWindows* w = shell.windows(); w && w->view()) w->view()->SetFileDrop(drop);
  });
}

void AddTransferWindows(features::WindowContracts& contracts, QtShell& shell) {
  contracts.Provide<features::TransferWindows>(std::make_shared<QtTransferWindows>(shell));
}

}  // namespace zarvik::ui
