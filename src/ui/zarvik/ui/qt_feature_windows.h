// The features' own windows on Qt: the notice popups, the technician picker,
// the session-restore overlay, and the frame as other programs see it.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

#include "zarvik/features/feature_windows.h"
#include "zarvik/ui/qt_feature_shell.h"

class QLabel;
class QLineEdit;
class QTableWidget;

namespace zarvik::fb {
class Framebuffer;
}

namespace zarvik::ui {

class SessionWindows;
class ConnectionInfoDialog;

// The hand-over dialog (1890): the console's technicians in two columns, an
// ID box of at most 12 characters, refresh, confirm and cancel.  It tells
// the picker what the technician does and shows what the picker says.
class TechnicianPickerDialog : public QDialog, public features::PickerDialog {
  Q_OBJECT
 public:
  TechnicianPickerDialog(features::PickerDialogEvents& events, QWidget* parent);
  ~TechnicianPickerDialog() override;

  void SetRows(const std::vector<Technician>& rows) override;
  void SetEditText(const std::string& id) override;
  void Raise() override;
  void End() override;

  QTableWidget* list() const { return list_; }
  QLineEdit* edit() const { return edit_; }

 private:
  features::PickerDialogEvents* events_;
  QTableWidget* list_ = nullptr;
  QLineEdit* edit_ = nullptr;
  bool ended_ = false;
};

// The text over a session being restored (4409), on top of the view.
class RestoreOverlay : public QWidget {
  Q_OBJECT
 public:
  explicit RestoreOverlay(QWidget* view);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

class QtFeatureWindows : public features::FeatureWindows {
 public:
  // `windows` gives the session's windows of the moment (GUI thread; null
  // while there are none).
  explicit QtFeatureWindows(std::function<SessionWindows*()> windows);
  ~QtFeatureWindows() override;

  void OpenTechnicianPicker(features::PickerDialogEvents& events) override;
  void ShowRestoreOverlay() override;

  // ---- Chat, connection information, text dialog, screen capture.
  void OpenConnectionInfo(features::InfoDialogEvents& events) override;
  std::optional<std::string> AskLaunchText() override;
  bool SaveBitmapAs(const std::vector<uint32_t>& pixels, int w, int h, const std::string& path,
                    int type, int quality) override;
  ConnectionInfoDialog* info() const;

  TechnicianPickerDialog* picker() const { return picker_; }
  RestoreOverlay* restoreOverlay() const { return overlay_; }

  // ---- Input-blocked overlay.
  void ShowBlockedOverlay() override;

 private:
  std::function<SessionWindows*()> windows_;
  QPointer<TechnicianPickerDialog> picker_;
  QPointer<RestoreOverlay> overlay_;
  QPointer<QDialog> info_;
  // GUI thread.  Work posted from other threads runs only while alive_ does.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Darkens the framebuffer and writes the input-blocked notice into it,
// centred, its top at half of viewHeight less 30 (under its lock).
void DrawBlockedNotice(fb::Framebuffer& framebuffer, int viewWidth, int viewHeight);

}  // namespace zarvik::ui
