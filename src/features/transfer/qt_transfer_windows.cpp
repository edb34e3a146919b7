#include "transfer/qt_transfer_windows.h"

#include <QObject>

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

// Shown only when the collecting takes long enough to be noticed: a busy
// bar, the entries so far and Cancel; the view stays usable meanwhile.
void QtTransferWindows::ShowListing(std::function<void()> cancel) {
  shell_.OnGui([this, cancel = std::move(cancel)] {
    delete listing_.data();
    auto* w = new QProgressDialog(QObject::tr("Collecting the files to send..."),
                                  QObject::tr("Cancel"), 0, 0, shell_.frame());
    w->setObjectName("TransferListing");
    w->setWindowTitle(QObject::tr("Send files"));
    w->setAutoClose(false);
    w->setAutoReset(false);
    w->setMinimumDuration(500);
    w->setValue(0);  // starts the wait before it shows itself
    QObject::connect(w, &QProgressDialog::canceled, w, [w, cancel] {
      w->setLabelText(QObject::tr("Cancelling..."));
      cancel();
    });
    listing_ = w;
  });
}

void QtTransferWindows::ListingProgress(int entries) {
  shell_.PostGui([this, entries] {
    if (listing_)
      listing_->setLabelText(
          QObject::tr("Collecting the files to send: %1 entries so far...").arg(entries));
  });
}

void QtTransferWindows::ListingEnded() {
  shell_.OnGui([this] {
    delete listing_.data();  // never called from the window's own signals
  });
}

void AddTransferWindows(features::WindowContracts& contracts, QtShell& shell) {
  contracts.Provide<features::TransferWindows>(std::make_shared<QtTransferWindows>(shell));
}

}  // namespace zarvik::ui
