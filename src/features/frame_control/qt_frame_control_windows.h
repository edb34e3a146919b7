// The frame control's windows on Qt: the restore text over the view.
#pragma once

#include <QPointer>
#include <QWidget>

#include "frame_control/frame_control_windows.h"

namespace zarvik::ui {

class QtShell;

// The text over a session being restored (4409), on top of the view.
class RestoreOverlay : public QWidget {
  Q_OBJECT
 public:
  explicit RestoreOverlay(QWidget* view);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

class QtFrameControlWindows : public features::FrameControlWindows {
 public:
  explicit QtFrameControlWindows(QtShell& shell) : shell_(shell) {}
  ~QtFrameControlWindows() override;
  void ShowRestoreOverlay() override;
  // The overlay over the view; null before a restore.
  RestoreOverlay* restoreOverlay() const { return overlay_; }

 private:
  QtShell& shell_;
  QPointer<RestoreOverlay> overlay_;
};

}  // namespace zarvik::ui
