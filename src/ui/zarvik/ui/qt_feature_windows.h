// The features' own windows on Qt, for the features without a folder of
// their own.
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

namespace zarvik::ui {

class SessionWindows;

class QtFeatureWindows : public features::FeatureWindows {
 public:
  // `windows` gives the session's windows of the moment (GUI thread; null
  // while there are none).
  explicit QtFeatureWindows(std::function<SessionWindows*()> windows);
  ~QtFeatureWindows() override;

  void AcceptDrops(std::function<void(const std::vector<std::string>&)> drop) override;

  // ---- Favourite addresses, process list, options.
  void OpenLauncher(features::LauncherEvents& events) override;
  void RaiseLauncher() override;
  void OpenProcessList(features::ProcessListEvents& events) override;
  void RaiseProcessList() override;
  void ShowProcesses(std::vector<features::ProcessRow> rows) override;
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

}  // namespace zarvik::ui
