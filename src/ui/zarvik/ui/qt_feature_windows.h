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
#include "zarvik/ui/drawing_overlay.h"
#include "zarvik/ui/launcher_dialog.h"
#include "zarvik/ui/options_dialog.h"
#include "zarvik/ui/process_list_dialog.h"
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

  // ---- Favourite addresses, process list, input-blocked overlay, options.
  void OpenLauncher(features::LauncherEvents& events) override;
  void RaiseLauncher() override;
  void OpenProcessList(features::ProcessListEvents& events) override;
  void RaiseProcessList() override;
  void ShowProcesses(std::vector<features::ProcessRow> rows) override;
  void ShowBlockedOverlay() override;
  void OpenOptions(features::OptionsEvents& events) override;
  void RaiseOptions() override;
  void CloseDialogsOf(const void* events) override;
  LauncherDialog* launcher() const { return launcher_; }
  ProcessListDialog* processList() const { return processList_; }
  OptionsDialog* options() const { return options_; }

  // ---- The drawing overlay.
  void AttachDrawing(features::DrawingEvents* events) override;
  void DrawFreehandPoint(int x, int y, const features::DrawingPen& pen) override;
  void EndFreehandStroke() override;
  void DrawRubberBand(features::LocalShape shape, int x0, int y0, int x1, int y1,
                      const features::DrawingPen& pen) override;
  void FinishRubberBand() override;
  void DropRubberBand() override;
  void ClearLocalShapes() override;
  void SetDrawingCursor(int cursorId) override;
  void InputControlChanged(bool on) override;
  void LeavePointerTrace() override;
  std::optional<int> PopupDrawingMenu(const std::vector<features::DrawingMenuItem>& items) override;
  void AfterDrawingWait(unsigned milliseconds, std::function<void()> then) override;
  // The overlay over the view; null before the first shape.
  DrawingOverlay* drawingOverlay() const { return drawingOverlay_; }

 private:
  std::function<SessionWindows*()> windows_;
  QPointer<TechnicianPickerDialog> picker_;
  QPointer<RestoreOverlay> overlay_;
  QPointer<QDialog> info_;
  // GUI thread.  Work posted from other threads runs only while alive_ does.
  QPointer<LauncherDialog> launcher_;
  QPointer<ProcessListDialog> processList_;
  QPointer<OptionsDialog> options_;
  const void* launcherEvents_ = nullptr;
  const void* processListEvents_ = nullptr;
  const void* optionsEvents_ = nullptr;
  // The drawing (GUI thread): its overlay, its share of the pointer, and the
  // owner of its waits.
  DrawingOverlay* Overlay();
  QPointer<DrawingOverlay> drawingOverlay_;
  std::unique_ptr<DrawingPointer> drawingPointer_;
  std::unique_ptr<QObject> drawingWaits_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Darkens the framebuffer and writes the input-blocked notice into it,
// centred, its top at half of viewHeight less 30 (under its lock).
void DrawBlockedNotice(fb::Framebuffer& framebuffer, int viewWidth, int viewHeight);

}  // namespace zarvik::ui
