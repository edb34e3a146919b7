// Word that the information was copied: a tooltip at the frame's top edge,
// gone by itself, so nothing has to be dismissed.
#include <QTimer>
#include <QToolTip>
#include <QWidget>

#include "session_info/session_info_windows.h"
#include "zarvik/features/window_contracts.h"
#include "zarvik/ui/qt_feature_shell.h"

namespace zarvik::ui {
namespace {

constexpr int kShownMs = 4000;
constexpr int kAfterMenuMs = 200;

class QtSessionInfoWindows : public features::SessionInfoWindows {
 public:
  explicit QtSessionInfoWindows(QtShell& shell) : shell_(shell) {}
  void Copied(const std::string&) override {
    QWidget* frame = shell_.frame();
    if (!frame) return;
    // Shown once the menu the command came from has closed: the frame
    // becoming active again would hide a tip shown at once.
    QTimer::singleShot(kAfterMenuMs, frame, [frame] {
      const QPoint at = frame->mapToGlobal(QPoint(frame->width() / 2, 0));
      QToolTip::showText(at, QObject::tr("Session information copied to the clipboard"), frame, {},
                         kShownMs);
    });
  }

 private:
  QtShell& shell_;
};

}  // namespace

void AddSessionInfoWindows(features::WindowContracts& contracts, QtShell& shell) {
  contracts.Provide<features::SessionInfoWindows>(std::make_shared<QtSessionInfoWindows>(shell));
}

}  // namespace zarvik::ui
